/*
 * Checks MD5, SHA-1 and HMAC-SHA1 against fixed vectors, then against OpenSSL over a range of
 * sizes, and finally with unusable arguments. OpenSslDigest supplies the expected plain digests,
 * and HMAC the keyed ones.
 */
#include "toolkit/kydigest.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <string>

#include "support/bytes.h"
#include "toolkit/bytes.h"
#include "toolkit/kyobject.h"

namespace zolbase {
namespace {

using support::Hex;
using zolcloud::Bytes;

Bytes OpenSslDigest(const EVP_MD* algorithm, const Bytes& message) {
  Bytes digest(EVP_MD_size(algorithm));
  EVP_Digest(message.data(), message.size(), digest.data(), nullptr, algorithm, nullptr);
  return digest;
}

TEST(Digests, MatchThePublishedVectors) {
  // Without an output buffer the text comes back in an allocated block that the caller must free.
  char* allocated = KYMD5Data("message digest", 14);
  EXPECT_STREQ(allocated, "f96b697d7cb7938d525a2f31aaf161d0");
  ZOLFree(allocated);

  Bytes digest(kSha1Size);
  ASSERT_TRUE(KYSHA1(std::string(1'000'000, 'a').data(), 1'000'000, digest.data()));
  EXPECT_EQ(digest, Hex("34aa973cd4c4daa4f61eeb2bdbad27316534016f"));
  ASSERT_TRUE(KYHMAC_SHA1("what do ya want for nothing?", 28, "Jefe", 4, digest.data()));
  EXPECT_EQ(digest, Hex("effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"));
}

TEST(Digests, AgreeWithOpenSslAcrossThePaddingAndKeyBoundaries) {
  const Bytes key = support::SeededBytes(200, 7);
  // Both hashes work on 64-byte blocks: 55 bytes still pad into one block, 56 need a second, and
  // HMAC hashes a key longer than 64 bytes first. The key grows with the message, so sizes up to
  // 200 cross all these limits.
  for (int32_t size = 0; size <= 200; ++size) {
    SCOPED_TRACE(size);
    const Bytes message = support::SeededBytes(size, size);
    char md5[kMd5TextSize];
    // Hex turns the MD5 text back into bytes for the comparison.
    EXPECT_EQ(Hex(KYMD5Data(message.data(), size, md5)), OpenSslDigest(EVP_md5(), message));

    Bytes digest(kSha1Size), expected(kSha1Size);
    KYSHA1(message.data(), size, digest.data());
    EXPECT_EQ(digest, OpenSslDigest(EVP_sha1(), message));

    KYHMAC_SHA1(message.data(), size, key.data(), size, digest.data());
    HMAC(EVP_sha1(), key.data(), size, message.data(), size, expected.data(), nullptr);
    EXPECT_EQ(digest, expected);
  }
}

TEST(Digests, RefuseNullOutputsAndTakeUnusableInputAsEmpty) {
  Bytes digest(kSha1Size);
  EXPECT_FALSE(KYSHA1("a", 1, nullptr));
  // A null key is refused even when its length is 0.
  EXPECT_FALSE(KYHMAC_SHA1("a", 1, nullptr, 0, digest.data()));
  EXPECT_FALSE(KYHMAC_SHA1("a", 1, "k", 1, nullptr));
  // Null data with a length, and a negative length, both give the digest of the empty message.
  for (const auto& [data, size] : {std::pair<const char*, int>(nullptr, 5), {"a", -1}}) {
    ASSERT_TRUE(KYSHA1(data, size, digest.data()));
    EXPECT_EQ(digest, Hex("da39a3ee5e6b4b0d3255bfef95601890afd80709"));
  }
}

}  // namespace
}  // namespace zolbase
