#include "toolkit/kyxml.h"

#include <algorithm>
#include <memory>
#include <new>

#include "platform/file.h"
#include "toolkit/kystring.h"
#include "toolkit/text.h"

namespace zolbase {
namespace {

using OptionalText = std::optional<std::string>;
constexpr size_t kNone = std::string_view::npos;

OptionalText CopyOf(const char* text) { return text ? OptionalText(text) : std::nullopt; }

const char* TextOrNull(const OptionalText& text) { return text ? text->c_str() : nullptr; }

std::string_view WithoutTrailingSpaces(std::string_view text) {
  return text.substr(0, text.find_last_not_of(' ') + 1);
}

bool AppendAll(CKYString& text, std::initializer_list<std::string_view> pieces) {
  return std::all_of(pieces.begin(), pieces.end(), [&text](std::string_view piece) {
    piece = piece.substr(0, piece.find('\0'));
    return text.AppendDAT(piece.data(), static_cast<uint32_t>(piece.size())) >= 0;
  });
}

// The list holds its items as CKYObject pointers, and deletes them.
bool Adopt(CKYListOBJ& list, std::unique_ptr<CKYObject> item, bool at_end = true) {
  if (!(at_end ? list.AddTail(item.get()) : list.AddHead(item.get()))) return false;
  item.release();
  return true;
}

// An "&" that starts no known entity is dropped.
OptionalText ParseValue(std::string_view text) {
  static constexpr struct {
    std::string_view name;
    char meaning;
  } kEntities[] = {{"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};

  std::string value;
  while (!text.empty()) {
    size_t used = 1;
    if (text[0] == '&') {
      for (const auto& entity : kEntities) {
        if (!StartsWith(text, entity.name)) continue;
        value += entity.meaning;
        used = entity.name.size();
      }
    } else if (text[0] != '\t' && text[0] != '\n' && text[0] != '\r') {
      value += text[0];
    }
    text.remove_prefix(used);
  }
  return value.empty() ? std::nullopt : OptionalText(std::move(value));
}

}  // namespace

CKYXmlAttr::CKYXmlAttr(const char* key, const char* value)
    : key_(CopyOf(key)), value_(CopyOf(value)) {}

void CKYXmlAttr::SetKey(const char* key) { key_ = CopyOf(key); }
void CKYXmlAttr::SetValue(const char* value) { value_ = CopyOf(value); }
const char* CKYXmlAttr::GetKey() const { return TextOrNull(key_); }
const char* CKYXmlAttr::GetValue() const { return TextOrNull(value_); }

bool CKYXmlAttr::operator==(const char* key) const {
  return !CKYString::IsEmpty(key) && key_ == key;
}

int32_t CKYXmlAttr::Parse(const char* begin, const char* end) {
  if (!begin || !end || end < begin) return kFailed;
  const std::string_view text = SkipAny({begin, static_cast<size_t>(end - begin)}, " ");
  const size_t equals = text.find('=');
  if (equals == kNone) return kFailed;

  std::string_view value = WithoutTrailingSpaces(text.substr(equals + 1));
  if (StartsWith(value, "\"")) {
    const size_t closing = value.find('"', 1);
    if (closing == kNone || closing == 1) return kFailed;
    value = value.substr(1, closing - 1);
  }
  key_ = text.substr(0, equals);
  value_ = value;
  return kOk;
}

int32_t CKYXmlAttr::ToString(CKYString& text) const {
  return key_ && value_ && AppendAll(text, {" ", *key_, "=\"", *value_, "\""}) ? kOk : kFailed;
}

// Builds a tree from a text, never looking outside it.
class CKYXmlNode::Reader {
 public:
  explicit Reader(std::string_view text) : rest_(text) {}

  // The root is left without a name when the text holds no element.
  int32_t ParseRoot(CKYXmlNode& root) {
    root.Clear();
    std::optional<tag_XMLTXT> tag = FindXmlItem();
    while (tag && !IsXmlHead(*tag)) tag = FindXmlItem();
    try {
      return tag ? Parse(root, *tag, 1) : kFailed;
    } catch (const std::bad_alloc&) {
      return kOutOfMemory;
    }
  }

 private:
  using tag_XMLTXT = std::string_view;  // what stands between "<" and ">"

  static bool IsXmlHead(tag_XMLTXT tag) { return !StartsWith(tag, "/"); }

  std::optional<tag_XMLTXT> FindXmlItem() {
    for (;;) {
      const size_t open = rest_.find('<');
      const size_t close = rest_.find('>', open);
      if (close == kNone) return std::nullopt;
      const tag_XMLTXT tag = rest_.substr(open + 1, close - open - 1);
      rest_.remove_prefix(close + 1);
      if (!StartsWith(tag, "?xml") && !StartsWith(tag, "!")) return tag;
    }
  }

  // Reads from the start tag to past the closing tag.
  int32_t Parse(CKYXmlNode& node, tag_XMLTXT head, int depth) {
    if (head.empty() || depth > kMaxDepth) return kFailed;
    const bool self_closing = head.back() == '/';
    ParseHead(node, head.substr(0, head.size() - self_closing));
    if (self_closing) return kOk;

    const std::string_view content = rest_;
    std::optional<tag_XMLTXT> tag = FindXmlItem();
    if (tag && !IsXmlHead(*tag)) {
      node.value_ = ParseValue(content.substr(0, tag->data() - 1 - content.data()));
    }
    for (; tag && IsXmlHead(*tag); tag = FindXmlItem()) {
      auto child = std::make_unique<CKYXmlNode>(&node);
      if (const int32_t result = Parse(*child, *tag, depth + 1); result != kOk) return result;
      if (!Adopt(node.children_, std::move(child))) return kOutOfMemory;
    }
    return tag ? kOk : kFailed;
  }

  static void ParseHead(CKYXmlNode& node, std::string_view text) {
    std::string_view name = text.substr(0, text.find(' '));
    text.remove_prefix(name.size());
    if (const size_t colon = name.find(':'); colon != kNone) {
      node.prefix_ = name.substr(0, colon);
      name.remove_prefix(colon + 1);
    }
    node.name_ = name;

    for (size_t equals; (equals = text.find('=')) != kNone;) {
      const bool quoted = StartsWith(text.substr(equals + 1), "\"");
      const size_t stop = quoted ? text.find('"', equals + 2) : text.find(' ', equals);
      const size_t length = stop == kNone ? text.size() : stop + quoted;
      auto attribute = std::make_unique<CKYXmlAttr>();
      if (attribute->Parse(text.data(), text.data() + length) == kOk) {
        Adopt(node.attributes_, std::move(attribute));
      }
      text.remove_prefix(length);
    }
  }

  std::string_view rest_;
};

CKYXmlNode::~CKYXmlNode() = default;

void CKYXmlNode::Dump() const {
  CKYString text;
  ToString(text);
}

CKYXmlNode* CKYXmlNode::ParseXml(const char* text, uint32_t length) {
  if (CKYString::IsEmpty(text)) return nullptr;
  std::unique_ptr<CKYXmlNode> root(new (std::nothrow) CKYXmlNode);
  if (!root) return nullptr;
  Reader(length ? std::string_view(text, length) : text).ParseRoot(*root);
  return root->name_ ? root.release() : nullptr;
}

int32_t CKYXmlNode::Load(const char* path) {
  if (CKYString::IsEmpty(path)) return kInvalidArgument;
  std::error_code error;
  const std::optional<std::string> text = platform::ReadWholeFile(path, &error);
  if (!text) return error == std::errc::not_enough_memory ? kOutOfMemory : kCannotOpenFile;
  return Reader(*text).ParseRoot(*this);
}

int32_t CKYXmlNode::Load(std::FILE* stream) {
  if (!stream) return kInvalidArgument;
  CKYString text;
  char piece[BUFSIZ];
  while (const size_t size = std::fread(piece, 1, sizeof piece, stream)) {
    if (text.AppendDAT(piece, static_cast<uint32_t>(size)) < 0) return kOutOfMemory;
  }
  return std::ferror(stream) ? kFailed : Reader(text.View()).ParseRoot(*this);
}

void CKYXmlNode::Clear() {
  children_.RemoveAll();
  attributes_.RemoveAll();
  name_ = prefix_ = value_ = std::nullopt;
  parent_ = nullptr;
}

const char* CKYXmlNode::GetKey() const { return TextOrNull(name_); }
const char* CKYXmlNode::GetNames() const { return TextOrNull(prefix_); }
const char* CKYXmlNode::GetValue() const { return TextOrNull(value_); }

CKYXmlNode* CKYXmlNode::ChildAt(KYPosition pos) const {
  return static_cast<CKYXmlNode*>(static_cast<CKYObject*>(children_.GetAt(pos)));
}

CKYXmlAttr* CKYXmlNode::AttrAt(KYPosition pos) const {
  return static_cast<CKYXmlAttr*>(static_cast<CKYObject*>(attributes_.GetAt(pos)));
}

CKYXmlNode* CKYXmlNode::GetFirstChild(KYPosition& pos) const {
  return ChildAt(pos = children_.GetHead());
}

CKYXmlNode* CKYXmlNode::GetNextChild(KYPosition& pos) const {
  return ChildAt(pos = children_.GetNext(pos));
}

CKYXmlAttr* CKYXmlNode::GetFirstAttr(KYPosition& pos) const {
  return AttrAt(pos = attributes_.GetHead());
}

CKYXmlAttr* CKYXmlNode::GetNextAttr(KYPosition& pos) const {
  return AttrAt(pos = attributes_.GetNext(pos));
}

CKYXmlNode* CKYXmlNode::SeekChild(KYPosition& pos, std::string_view name) const {
  CKYXmlNode* child = ChildAt(pos);
  while (child && !(child->name_ && EqualsIgnoringCase(*child->name_, name))) {
    child = GetNextChild(pos);
  }
  return child;
}

CKYXmlNode* CKYXmlNode::GetChild(KYPosition& pos, const char* name) const {
  if (!name) return ChildAt(pos = nullptr);
  if (!pos) pos = children_.GetHead();
  return SeekChild(pos, name);
}

CKYXmlNode* CKYXmlNode::GetFirstNode(const char* name) const {
  KYPosition pos = nullptr;
  CKYXmlNode* found = GetChild(pos, name);
  for (auto* child = GetFirstChild(pos); child && !found; child = GetNextChild(pos)) {
    found = child->GetFirstNode(name);
  }
  return found;
}

CKYXmlNode* CKYXmlNode::FindNode(const char* path) const {
  if (!path) return nullptr;
  if (const size_t dot = std::string_view(path).find('.'); dot != kNone) {
    KYPosition pos = children_.GetHead();
    while (const CKYXmlNode* child = SeekChild(pos, {path, dot})) {
      if (CKYXmlNode* found = child->FindNode(path + dot + 1)) return found;
      GetNextChild(pos);
    }
  }
  return GetFirstNode(path);
}

CKYXmlAttr* CKYXmlNode::FindAttr(const char* key) const {
  KYPosition pos = nullptr;
  CKYXmlAttr* attribute = GetFirstAttr(pos);
  while (attribute && !(*attribute == key)) attribute = GetNextAttr(pos);
  return attribute;
}

int32_t CKYXmlNode::AddAttr(const char* key, const char* value, bool append) {
  if (CKYString::IsEmpty(key) || CKYString::IsEmpty(value) || !name_) return kFailed;
  return Adopt(attributes_, std::make_unique<CKYXmlAttr>(key, value), append) ? kOk : kFailed;
}

int32_t CKYXmlNode::ToString(CKYString& text) const { return name_ && Write(text) ? kOk : kFailed; }

bool CKYXmlNode::Write(CKYString& text) const {
  if (!name_) return true;  // a child that was cleared
  const std::string full_name = prefix_ ? *prefix_ + ":" + *name_ : *name_;
  if (!AppendAll(text, {"<", full_name})) return false;
  KYPosition pos = nullptr;
  for (const auto* attribute = GetFirstAttr(pos); attribute; attribute = GetNextAttr(pos)) {
    const bool complete = attribute->GetKey() && attribute->GetValue();
    if (complete && attribute->ToString(text) != kOk) return false;
  }
  if (value_) return AppendAll(text, {">\n", *value_, "\n</", full_name, ">\n"});
  if (children_.IsEmpty()) return AppendAll(text, {"/>\n"});

  if (!AppendAll(text, {">\n"})) return false;
  for (const auto* child = GetFirstChild(pos); child; child = GetNextChild(pos)) {
    if (!child->Write(text)) return false;
  }
  return AppendAll(text, {"</", full_name, ">\n"});
}

}  // namespace zolbase
