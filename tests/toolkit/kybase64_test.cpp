/*
 * Checks Base64 encoding and decoding against fixed vectors, OpenSSL's encoder and irregular text.
 * Decode runs one input through three lenient decoders and requires equal results, while
 * DecodeBinary covers a fourth, which treats incomplete groups differently. Blocks allocated by
 * the code under test pass through Take, which checks the terminator, copies the bytes and frees
 * the block.
 */
#include "toolkit/kybase64.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <string>
#include <vector>

#include "support/bytes.h"
#include "toolkit/kyobject.h"

namespace zolbase {
namespace {

using namespace std::string_literals;

// Takes over the block, which must hold size + 1 bytes because the terminator after the data is
// read too.
std::string Take(char* block, uint32_t size) {
  const std::string bytes(block, size);
  EXPECT_EQ(block[size], '\0');
  ZOLFree(block);
  return bytes;
}

std::string Encode(const std::string& bytes) {
  char* text = nullptr;
  uint32_t length = 0;
  return KYBASE64Encode(&text, &length, bytes.data(), bytes.size()) ? Take(text, length) : "failed";
}

// Through all three lenient decoders, in buffers of exactly the documented size.
std::string Decode(const std::string& text, bool trim = false) {
  char* block = nullptr;
  uint32_t size = 0;
  if (!KYBASE64Decode(&block, &size, text.c_str(), trim)) return "failed";
  const std::string bytes = Take(block, size);

  // Room for three bytes per whole group of four, plus a terminator: the five characters of YWJjZ
  // give 5 / 4 * 3 + 1 = 4.
  std::vector<char> buffer(text.size() / 4 * 3 + 1, '?');
  EXPECT_EQ(std::string(buffer.data(), KYBASE64DecodeExt2(buffer.data(), size, text.c_str(), trim)),
            bytes);
  // The limited decoder adds no terminator, so the filler just past the data must survive. The
  // next call does add one, hence the + 1 in its comparison.
  EXPECT_EQ(buffer[size], '?');
  EXPECT_EQ(std::string(buffer.data(), KYBASE64DecodeExt(buffer.data(), text.c_str(), trim) + 1),
            bytes + '\0');
  return bytes;
}

std::string DecodeBinary(const std::string& text) {
  // Multiplying first leaves room for an incomplete group: YWI gives 3 * 3 / 4 + 1 = 3, two bytes
  // and the terminator.
  std::vector<char> buffer(text.size() * 3 / 4 + 1, '?');
  const int32_t size = Base64DecodeBinary(buffer.data(), text.c_str());
  EXPECT_EQ(buffer.at(size), '\0');
  return std::string(buffer.data(), size);
}

TEST(KYBase64, AgreesWithRfc4648AndWithOpenSsl) {
  std::vector<std::pair<std::string, std::string>> cases = {
      {"f", "Zg=="},        {"fo", "Zm8="},        {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}};
  for (size_t size = 1; size <= 200; ++size) {
    const std::vector<uint8_t> bytes = support::SeededBytes(size, size);
    // 200 bytes encode to 67 groups, so 268 characters and a terminator fit.
    unsigned char text[300];
    const int length = EVP_EncodeBlock(text, bytes.data(), size);
    cases.emplace_back(std::string(bytes.begin(), bytes.end()), std::string(text, text + length));
  }
  for (const auto& [bytes, text] : cases) {
    EXPECT_EQ(Encode(bytes), text);
    EXPECT_EQ(Decode(text), bytes);
    EXPECT_EQ(DecodeBinary(text), bytes);
  }
}

TEST(KYBase64, EachDecoderHasItsOwnWayWithIrregularText) {
  const struct {
    std::string text, lenient, binary;
  } cases[] = {{"", "", ""},           {"Y", "", ""},           {"YQ", "", "a"},
               {"YWI", "", "ab"},      {"YWJjZ", "abc", "abc"}, {"YWJj\n", "abc", "abc"},
               {"YQ==YWJj", "a", "a"}, {"YW\xffj", "a`#", "a"}, {"=WJj", "\001bc", ""}};
  // The lenient decoders drop an incomplete group and count a foreign character as zero. In
  // YW\xffj the second byte becomes 6 << 4 = 0x60, a backquote, and the third 35, a hash sign.
  for (const auto& [text, lenient, binary] : cases) {
    EXPECT_EQ(Decode(text), lenient) << text;
    EXPECT_EQ(DecodeBinary(text), binary) << text;
  }
  // Trimming removes zero bytes at the end only: 00 61 00 becomes 00 61.
  EXPECT_EQ(Decode("AGEA", /*trim=*/true), "\0a"s);
  EXPECT_EQ(Decode("AAAA", /*trim=*/true), "");
}

TEST(KYBase64, RefusesNothingToWorkOnAndKeepsToTheBuffer) {
  char buffer[3] = "??";
  EXPECT_EQ(Encode(""), "failed");
  EXPECT_FALSE(KYBASE64Encode(nullptr, nullptr, "a", 1));
  EXPECT_FALSE(KYBASE64Decode(nullptr, nullptr, "YWJj"));
  EXPECT_EQ(KYBASE64DecodeExt(buffer, nullptr), -1);
  EXPECT_EQ(KYBASE64DecodeExt2(buffer, 1, "YWJj"), 1);
  EXPECT_STREQ(buffer, "a?");
}

}  // namespace
}  // namespace zolbase
