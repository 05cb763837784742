/*
 * Converts between bytes and Base64 text by shifting bits through an integer. Decoding ends in one
 * loop, DecodeDigits, and the entry points differ in the characters they hand to it: GroupDigits
 * keeps whole groups of four and stops at padding, while Base64DecodeBinary stops at the first
 * character outside the alphabet. The blocks that KYBASE64Encode and KYBASE64Decode return come
 * from ZOLMalloc and belong to the caller.
 */
#include "toolkit/kybase64.h"

#include <algorithm>
#include <array>
#include <cstring>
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

// Writes every whole byte that the characters hold, and a zero. The output never overtakes the
// input, so the two may begin at the same place.
int32_t DecodeDigits(void* buffer, std::string_view digits) {
  auto* const bytes = static_cast<uint8_t*>(buffer);
  size_t size = 0;
  uint32_t bits = 0;
  int bit_count = 0;
  for (const uint8_t digit : digits) {
    // Older bits just shift out at the top. For "TWE=" the digits 19 and 22 give 1238 in 12 bits,
    // and 1238 >> 4 is 77, the letter M; the 4 bits left over wait for the next digit.
    bits = bits << 6 | kValues[digit];
    bit_count += 6;
    if (bit_count >= 8) {
      bit_count -= 8;
      bytes[size++] = static_cast<uint8_t>(bits >> bit_count);
    }
  }
  bytes[size] = 0;
  return static_cast<int32_t>(size);
}

// The whole groups, up to the first padding.
std::string_view GroupDigits(std::string_view text) {
  // Characters after the last full group are dropped, so "TWFuTQ" decodes like "TWFu".
  const size_t whole_groups = text.size() / 4 * 4;
  size_t end = 0;
  while (end < whole_groups && !(end % 4 >= 2 && text[end] == kPad)) ++end;
  return text.substr(0, end);
}

}  // namespace

bool KYBASE64Encode(char** text, uint32_t* length, const void* data, uint32_t size) {
  // Worked out in 64 bits because the text is longer than the data and could wrap. Four bytes give
  // (4 + 2) / 3 * 4 = 8 characters.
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
    // A group of count bytes fills count + 1 characters: a single byte gives two characters and
    // two pads.
    for (size_t i = 0; i < 4; ++i)
      *out++ = i <= count ? kAlphabet[group >> (18 - 6 * i) & 63] : kPad;
  }
  *out = '\0';
  return true;
}

bool KYBASE64Decode(char** data, uint32_t* size, const char* text, bool trim) {
  if (!data || !size || !text) return false;
  // A group gives at most 3 bytes; the one byte more is for the zero that DecodeDigits appends.
  void* block = ZOLMalloc(std::strlen(text) / 4 * 3 + 1);
  if (!block) return false;
  *size = KYBASE64DecodeExt(block, text, trim);
  *data = static_cast<char*>(block);
  return true;
}

int32_t KYBASE64DecodeExt(void* buffer, const char* text, bool trim) {
  if (!buffer || !text) return kFailed;
  // Trimming cannot tell filler from content: zero bytes that end the real data go too.
  int32_t size = DecodeDigits(buffer, GroupDigits(text));
  while (trim && size > 0 && static_cast<const char*>(buffer)[size - 1] == '\0') --size;
  return size;
}

int32_t KYBASE64DecodeExt2(void* buffer, uint32_t size, const char* text, bool trim) {
  char* data = nullptr;
  uint32_t decoded = 0;
  if (!buffer || !KYBASE64Decode(&data, &decoded, text, trim)) return kFailed;
  // A result longer than the caller's buffer is cut short without an error.
  size = std::min(size, decoded);
  std::memcpy(buffer, data, size);
  ZOLFree(data);
  return static_cast<int32_t>(size);
}

int32_t Base64DecodeBinary(void* buffer, const char* text) {
  if (!buffer || !text) return kFailed;
  const std::string_view all = text;
  // Without a foreign character the search gives npos and the whole text is kept. An incomplete
  // last group counts here: "TWFuTQ" gives 4 bytes.
  return DecodeDigits(buffer, all.substr(0, all.find_first_not_of(kAlphabet)));
}

}  // namespace zolbase
