#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zolcloud {

// Writes one compact JSON object, its members in the order of the calls.
class JsonWriter {
 public:
  JsonWriter();
  ~JsonWriter();

  void Text(std::string_view key, std::string_view value);
  // Leaves the member out when the value is empty.
  void OptionalText(std::string_view key, std::string_view value);
  void Integer(std::string_view key, int64_t value);
  void TextList(std::string_view key, const std::vector<std::string>& values);
  void PortList(std::string_view key, const std::vector<uint16_t>& values);
  // An object whose members are what `write_members` writes to this writer.
  void Object(std::string_view key, const std::function<void()>& write_members);

  // Closes the outer object and returns the text. Nothing is written afterwards.
  std::string Finish();

 private:
  struct Output;
  const std::unique_ptr<Output> output_;
};

// One object of a parsed JSON text, which may come from a peer. A member or list element of the
// wrong type counts as absent, and an absent object has no members, so look-ups can be chained.
class JsonObject {
 public:
  JsonObject() = default;  // absent

  // The root; absent when the text is not JSON or the root is no object. A byte-order mark is
  // skipped, a zero byte ends the text, and nesting of any depth is safe. A negative exponent of
  // more than eight digits counts as not JSON.
  static JsonObject Parse(std::string_view text);

  explicit operator bool() const { return value_ != nullptr; }

  JsonObject Object(const char* key) const;
  std::vector<JsonObject> ObjectList(const char* key) const;

  // Each returns false, and leaves `out` alone, when the member is absent. Integers keep their low
  // bits; lists are appended to.
  bool Read(const char* key, std::string& out) const;
  bool Read(const char* key, int32_t& out) const;
  bool Read(const char* key, uint16_t& out) const;
  bool Read(const char* key, double& out) const;
  bool Read(const char* key, std::vector<std::string>& out) const;
  bool Read(const char* key, std::vector<uint16_t>& out) const;

 private:
  explicit JsonObject(std::shared_ptr<const void> value) : value_(std::move(value)) {}

  std::shared_ptr<const void> value_;  // the parser's value; shares ownership of its document
};

// A message that is read from a JSON text.
class IRespMsg {
 public:
  virtual ~IRespMsg() = default;
  // A text that does not parse changes nothing.
  virtual void Parse(std::string_view text) = 0;
};

}  // namespace zolcloud
