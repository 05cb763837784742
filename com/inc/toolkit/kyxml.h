#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "toolkit/kylist.h"
#include "toolkit/kyobject.h"

namespace zolbase {

class CKYString;

// One attribute of an element. Its key and its value are each a copied text, or null.
class ZOL_API CKYXmlAttr : public CKYObject {
 public:
  CKYXmlAttr() = default;
  CKYXmlAttr(const char* key, const char* value);

  void SetKey(const char* key);
  void SetValue(const char* value);
  const char* GetKey() const;
  const char* GetValue() const;
  // Whether the key is exactly this text, and not empty.
  bool operator==(const char* key) const;

  // Reads key=value or key="value" from the text before `end`. Entities are not decoded. kFailed,
  // with nothing changed, without a "=" or with nothing between two quotes.
  int32_t Parse(const char* begin, const char* end);
  // Appends a space and key="value". kFailed when either is null.
  int32_t ToString(CKYString& text) const;

 private:
  std::optional<std::string> key_;
  std::optional<std::string> value_;
};

// An element, which owns its children and attributes. A tree is used by one thread at a time.
//
// The reader is tolerant and knows a subset of XML: it skips the declaration, comments and DOCTYPE
// (each up to its first ">"), does not compare closing tags with their start tags, takes only the
// space as a separator within a tag, and ignores text beside child elements. Values lose their tabs
// and line ends, and have the five predefined entities decoded.
class ZOL_API CKYXmlNode : public CKYObject {
 public:
  // Deeper nesting is a parse error.
  static constexpr int kMaxDepth = 256;

  explicit CKYXmlNode(CKYXmlNode* parent = nullptr) : parent_(parent) {}
  CKYXmlNode(const CKYXmlNode&) = delete;
  CKYXmlNode& operator=(const CKYXmlNode&) = delete;
  ~CKYXmlNode() override;

  // Renders the node and discards the text.
  virtual void Dump() const;

  // The root, which the caller deletes, or null when the text holds no element. After a parse error
  // the root has those of its children that were complete. A length of 0 means the whole text.
  static CKYXmlNode* ParseXml(const char* text, uint32_t length = 0);
  // Makes this node the root of a file's tree. kInvalidArgument without a path or a stream,
  // kCannotOpenFile, kOutOfMemory, or kFailed when there is no element or a parse error.
  int32_t Load(const char* path);
  int32_t Load(std::FILE* stream);
  // Leaves a root without a name.
  void Clear();

  // The name without its prefix. Never null for an element that was read.
  const char* GetKey() const;
  // The namespace prefix, or null.
  const char* GetNames() const;
  // Null for an element without text.
  const char* GetValue() const;
  CKYXmlNode* GetParent() const { return parent_; }

  // In document order. At the end, the result and the position are null.
  CKYXmlNode* GetFirstChild(KYPosition& pos) const;
  CKYXmlNode* GetNextChild(KYPosition& pos) const;
  CKYXmlAttr* GetFirstAttr(KYPosition& pos) const;
  CKYXmlAttr* GetNextAttr(KYPosition& pos) const;

  // The searches for an element ignore ASCII case, and give null when there is none.
  // The first child of that name at or after `pos` (null for the start), and `pos` stays on it.
  CKYXmlNode* GetChild(KYPosition& pos, const char* name) const;
  // A child of that name, or else the first that the same search finds inside a child.
  CKYXmlNode* GetFirstNode(const char* name) const;
  // "a.b" is FindNode("b") inside a child named "a", or else GetFirstNode("a.b").
  CKYXmlNode* FindNode(const char* path) const;

  // Keys are compared exactly.
  CKYXmlAttr* FindAttr(const char* key) const;
  // At the end or at the front. kFailed for an empty key or value, or a node without a name.
  int32_t AddAttr(const char* key, const char* value, bool append = true);

  // Appends the element, one line to a tag or a value. Nothing is escaped, so the text must hold no
  // markup characters. kFailed for a node without a name, or when the string has no room.
  int32_t ToString(CKYString& text) const;

 private:
  class Reader;

  CKYXmlNode* ChildAt(KYPosition pos) const;
  CKYXmlAttr* AttrAt(KYPosition pos) const;
  CKYXmlNode* SeekChild(KYPosition& pos, std::string_view name) const;
  bool Write(CKYString& text) const;

  std::optional<std::string> name_;
  std::optional<std::string> prefix_;
  std::optional<std::string> value_;
  CKYXmlNode* parent_;
  CKYListOBJ children_;
  CKYListOBJ attributes_;
};

}  // namespace zolbase
