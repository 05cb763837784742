#include "toolkit/kybase64.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <string_view>

#include "toolkit/kyobject.h"

namespace zolbase {
namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kPad = '=';

// A character outside the alphabet has the value 0.
constexpr std::array<uint8_t, 256> kValues = [] {
  std::array<uint8_t, 256> values{};
  for (uint8_t i = 0; i < kAlphabet.size(); ++i) values[kAlphabet[i]] = i;
  return values;
}();

// Every whole byte that the characters hold.
std::string DecodeDigits(std::string_view digits) {
  std::string bytes;
  bytes.reserve(digits.size() * 3 / 4);
  uint32_t bits = 0;
  int bit_count = 0;
  for (const uint8_t digit : digits) {
    bits = bits << 6 | kValues[digit];
    bit_count += 6;
    if (bit_count >= 8) {
      bit_count -= 8;
      bytes += static_cast<char>(bits >> bit_count);
    }
  }
  return bytes;
}

std::string DecodeGroups(std::string_view text, bool trim) {
  const size_t whole_groups = text.size() / 4 * 4;
  size_t end = 0;
  while (end < whole_groups && !(end % 4 >= 2 && text[end] == kPad)) ++end;
  std::string bytes = DecodeDigits(text.substr(0, end));
  while (trim && !bytes.empty() && bytes.back() == '\0') bytes.pop_back();
  return bytes;
}

int32_t StoreTerminated(void* buffer, const std::string& bytes) {
  std::memcpy(buffer, bytes.c_str(), bytes.size() + 1);
  return static_cast<int32_t>(bytes.size());
}

}  // namespace

bool KYBASE64Encode(char** text, uint32_t* length, const void* data, uint32_t size) {
  const uint64_t text_length = (uint64_t{size} + 2) / 3 * 4;
  if (!text || !data || size == 0 || text_length >= UINT32_MAX) return false;
  char* out = static_cast<char*>(ZOLMalloc(text_length + 1));
  if (!out) return false;
  *text = out;
  if (length) *length = static_cast<uint32_t>(text_length);

  const auto* bytes = static_cast<const uint8_t*>(data);
  for (size_t offset = 0; offset < size; offset += 3) {
    const size_t count = std::min<size_t>(3, size - offset);
    uint32_t group = 0;
    for (size_t i = 0; i < 3; ++i) group = group << 8 | (i < count ? bytes[offset + i] : 0);
    for (size_t i = 0; i < 4; ++i)
      *out++ = i <= count ? kAlphabet[group >> (18 - 6 * i) & 63] : kPad;
  }
  *out = '\0';
  return true;
}

bool KYBASE64Decode(char** data, uint32_t* size, const char* text, bool trim) {
  if (!data || !size || !text) return false;
  const std::string bytes = DecodeGroups(text, trim);
  void* block = ZOLMalloc(bytes.size() + 1);
  if (!block) return false;
  *size = StoreTerminated(block, bytes);
  *data = static_cast<char*>(block);
  return true;
}

int32_t KYBASE64DecodeExt(void* buffer, const char* text, bool trim) {
  return buffer && text ? StoreTerminated(buffer, DecodeGroups(text, trim)) : kFailed;
}

int32_t KYBASE64DecodeExt2(void* buffer, uint32_t size, const char* text, bool trim) {
  if (!buffer || !text) return kFailed;
  return static_cast<int32_t>(DecodeGroups(text, trim).copy(static_cast<char*>(buffer), size));
}

int32_t Base64DecodeBinary(void* buffer, const char* text) {
  if (!buffer || !text) return kFailed;
  const std::string_view all = text;
  return StoreTerminated(buffer, DecodeDigits(all.substr(0, all.find_first_not_of(kAlphabet))));
}

}  // namespace zolbase
