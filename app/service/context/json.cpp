#include "context/json.h"

// RapidJSON 1.1 adds an offset to the null pointer of a stack that is still empty. The standard
// headers that it uses come first, so that the exemption covers its own functions only.
#include <cassert>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>
#include <new>
#include <utility>
#ifdef __clang__
#pragma clang attribute push(__attribute__((no_sanitize("pointer-overflow"))), apply_to = function)
#endif
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#ifdef __clang__
#pragma clang attribute pop
#endif

namespace zolcloud {
namespace {

using rapidjson::Value;

const Value* Member(const std::shared_ptr<const void>& object, const char* key) {
  if (!object) return nullptr;
  const Value& value = *static_cast<const Value*>(object.get());
  const auto member = value.FindMember(key);
  return member == value.MemberEnd() ? nullptr : &member->value;
}

bool Convert(const Value& value, std::string& out) {
  if (!value.IsString()) return false;
  out.assign(value.GetString(), value.GetStringLength());
  return true;
}

bool Convert(const Value& value, double& out) {
  if (!value.IsNumber()) return false;
  out = value.GetDouble();
  return true;
}

template <typename Integer>
bool Convert(const Value& value, Integer& out) {
  if (!value.IsInt64() && !value.IsUint64()) return false;
  out = value.IsInt64() ? static_cast<Integer>(value.GetInt64())
                        : static_cast<Integer>(value.GetUint64());
  return true;
}

template <typename Element>
bool Convert(const Value& value, std::vector<Element>& out) {
  if (!value.IsArray()) return false;
  for (const Value& item : value.GetArray()) {
    Element element{};
    if (Convert(item, element)) out.push_back(std::move(element));
  }
  return true;
}

template <typename Out>
bool ReadMember(const std::shared_ptr<const void>& object, const char* key, Out& out) {
  const Value* member = Member(object, key);
  return member && Convert(*member, out);
}

// RapidJSON 1.1 adds a negative exponent to the number of decimals in an int. Where that overflows
// it reads far outside its table of powers.
bool HasHugeNegativeExponent(std::string_view text) {
  constexpr size_t kUnsafeDigits = 9;
  bool in_string = false;
  for (size_t at = 0; at < text.size(); ++at) {
    const char c = text[at];
    if (c == '"') {
      in_string = !in_string;
    } else if (in_string) {
      if (c == '\\') ++at;
    } else if (c == '-' && at > 0 && (text[at - 1] == 'e' || text[at - 1] == 'E')) {
      const std::string_view digits = text.substr(at + 1, kUnsafeDigits);
      if (digits.size() == kUnsafeDigits && digits.find_first_not_of("0123456789") == digits.npos) {
        return true;
      }
    }
  }
  return false;
}

}  // namespace

struct JsonWriter::Output {
  // Keys are written as texts too. The data of an empty view may be null, which is refused.
  void Text(std::string_view text) {
    writer.String(text.empty() ? "" : text.data(), static_cast<rapidjson::SizeType>(text.size()));
  }

  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer{buffer};
};

JsonWriter::JsonWriter() : output_(std::make_unique<Output>()) { output_->writer.StartObject(); }

JsonWriter::~JsonWriter() = default;

void JsonWriter::Text(std::string_view key, std::string_view value) {
  output_->Text(key);
  output_->Text(value);
}

void JsonWriter::OptionalText(std::string_view key, std::string_view value) {
  if (!value.empty()) Text(key, value);
}

void JsonWriter::Integer(std::string_view key, int64_t value) {
  output_->Text(key);
  output_->writer.Int64(value);
}

void JsonWriter::TextList(std::string_view key, const std::vector<std::string>& values) {
  output_->Text(key);
  output_->writer.StartArray();
  for (const std::string& value : values) output_->Text(value);
  output_->writer.EndArray();
}

void JsonWriter::PortList(std::string_view key, const std::vector<uint16_t>& values) {
  output_->Text(key);
  output_->writer.StartArray();
  for (const uint16_t value : values) output_->writer.Uint(value);
  output_->writer.EndArray();
}

void JsonWriter::Object(std::string_view key, const std::function<void()>& write_members) {
  output_->Text(key);
  output_->writer.StartObject();
  write_members();
  output_->writer.EndObject();
}

std::string JsonWriter::Finish() {
  output_->writer.EndObject();
  return {output_->buffer.GetString(), output_->buffer.GetSize()};
}

JsonObject JsonObject::Parse(std::string_view text) {
  if (text.empty() || HasHugeNegativeExponent(text)) return {};
  const auto document = std::make_shared<rapidjson::Document>();
  // The default parser recurses, so a deeply nested text would exhaust the stack.
  document->Parse<rapidjson::kParseIterativeFlag>(text.data(), text.size());
  if (document->HasParseError() || !document->IsObject()) return {};
  return JsonObject(std::shared_ptr<const Value>(document));
}

JsonObject JsonObject::Object(const char* key) const {
  const Value* member = Member(value_, key);
  return member && member->IsObject() ? JsonObject({value_, member}) : JsonObject();
}

std::vector<JsonObject> JsonObject::ObjectList(const char* key) const {
  std::vector<JsonObject> objects;
  const Value* member = Member(value_, key);
  if (!member || !member->IsArray()) return objects;
  for (const Value& item : member->GetArray()) {
    if (item.IsObject()) objects.push_back(JsonObject({value_, &item}));
  }
  return objects;
}

bool JsonObject::Read(const char* key, std::string& out) const {
  return ReadMember(value_, key, out);
}

bool JsonObject::Read(const char* key, int32_t& out) const { return ReadMember(value_, key, out); }

bool JsonObject::Read(const char* key, uint16_t& out) const { return ReadMember(value_, key, out); }

bool JsonObject::Read(const char* key, double& out) const { return ReadMember(value_, key, out); }

bool JsonObject::Read(const char* key, std::vector<std::string>& out) const {
  return ReadMember(value_, key, out);
}

bool JsonObject::Read(const char* key, std::vector<uint16_t>& out) const {
  return ReadMember(value_, key, out);
}

}  // namespace zolcloud
