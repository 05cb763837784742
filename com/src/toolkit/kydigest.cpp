/*
 * Computes MD5 and SHA-1 digests and an HMAC based on SHA-1. Digest puts the message byte by byte
 * into a 64-byte block, lets Compress work each full block into the state, then pads the message
 * and stores the state as bytes. Md5 and Sha1 supply the starting state, the byte order and
 * Compress. KYHMAC_SHA1 goes through Digest twice by way of KeyedSha1, the second time over the
 * result of the first. Working state is local to a call, so threads do not share it.
 */
#include "toolkit/kydigest.h"

#include <algorithm>
#include <array>

#include "toolkit/bytes.h"
#include "toolkit/kyobject.h"

namespace zolbase {
namespace {

using zolcloud::ByteView;

constexpr size_t kBlockSize = 64;
// The message length in bits fills the last 8 bytes of the final block.
constexpr size_t kLengthSize = 8;
using Block = std::array<uint8_t, kBlockSize>;

// Null data, or a size of zero or less, counts as the empty message and not as an error.
ByteView Message(const void* data, int64_t size) {
  return data && size > 0 ? ByteView(data, static_cast<size_t>(size)) : ByteView();
}

// The count must lie between 1 and 31, since shifting a 32-bit value by 32 is undefined.
uint32_t RotateLeft(uint32_t value, int bits) { return value << bits | value >> (32 - bits); }

struct Md5 {
  static constexpr bool kBigEndian = false;

  void Compress(const Block& block) {
    // The integer part of 2^32 * |sin(i + 1)|.
    static constexpr uint32_t kSines[64] = {
        0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613,
        0xfd469501, 0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193,
        0xa679438e, 0x49b40821, 0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d,
        0x02441453, 0xd8a1e681, 0xe7d3fbc8, 0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed,
        0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a, 0xfffa3942, 0x8771f681, 0x6d9d6122,
        0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70, 0x289b7ec6, 0xeaa127fa,
        0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665, 0xf4292244,
        0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
        0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb,
        0xeb86d391};
    // A row for each round of 16 steps; the step picks the column by i % 4.
    static constexpr int kShifts[4][4] = {
        {7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

    // These names refer to a copy, so state keeps the values from before the block for the
    // additions at the end.
    auto [a, b, c, d] = state;
    for (size_t i = 0; i < 64; ++i) {
      const size_t round = i / 16;
      const uint32_t mixes[] = {(b & c) | (~b & d), (d & b) | (~d & c), b ^ c ^ d, c ^ (b | ~d)};
      // The order in which a round reads the block's 16 words. Step 17 is in round 1 and takes 5 *
      // 17 + 1 = 86, and 86 % 16 = 6, so it reads bytes 24 to 27.
      const size_t words[] = {i, 5 * i + 1, 3 * i + 5, 7 * i};
      const uint32_t word = zolcloud::LoadLe32(&block[words[round] % 16 * 4]);
      const uint32_t sum = a + mixes[round] + kSines[i] + word;
      // The order matters: each variable takes its neighbour's old value before that is
      // overwritten. The sum already holds the old a.
      a = d;
      d = c;
      c = b;
      b += RotateLeft(sum, kShifts[round][i % 4]);
    }
    state = {state[0] + a, state[1] + b, state[2] + c, state[3] + d};
  }

  std::array<uint32_t, 4> state = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
};

struct Sha1 {
  static constexpr bool kBigEndian = true;

  void Compress(const Block& block) {
    static constexpr uint32_t kRoundConstants[] = {0x5a827999, 0x6ed9eba1, 0x8f1bbcdc, 0xca62c1d6};

    uint32_t w[80];
    for (size_t i = 0; i < 16; ++i) w[i] = zolcloud::LoadBe32(&block[i * 4]);
    // Each further word mixes four earlier ones, so they must be filled in ascending order: w[16]
    // comes from w[13], w[8], w[2] and w[0].
    for (size_t i = 16; i < 80; ++i)
      w[i] = RotateLeft(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);

    auto [a, b, c, d, e] = state;
    for (size_t i = 0; i < 80; ++i) {
      const size_t round = i / 20;
      // One mix for each round of 20 steps. Rounds 1 and 3 use the same one and differ in their
      // constant.
      const uint32_t mixes[] = {(b & c) | (~b & d), b ^ c ^ d, (b & c) | (b & d) | (c & d),
                                b ^ c ^ d};
      const uint32_t sum = RotateLeft(a, 5) + mixes[round] + e + kRoundConstants[round] + w[i];
      // Shifted from the far end, so that no value is overwritten before it has been passed on.
      e = d;
      d = c;
      c = RotateLeft(b, 30);
      b = a;
      a = sum;
    }
    state = {state[0] + a, state[1] + b, state[2] + c, state[3] + d, state[4] + e};
  }

  std::array<uint32_t, 5> state = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476, 0xc3d2e1f0};
};

// The digest of the pieces, one after the other. Both algorithms cut and pad a message alike, and
// differ only in their byte order.
template <typename Algorithm>
auto Digest(std::initializer_list<ByteView> pieces) {
  Algorithm algorithm;
  Block block;
  uint64_t total = 0;
  // total is both the length so far and, modulo 64, the next free place in the block. A full block
  // is compressed at once, so the block is never left full.
  const auto put = [&](uint8_t byte) {
    block[total % kBlockSize] = byte;
    if (++total % kBlockSize == 0) algorithm.Compress(block);
  };
  for (const ByteView piece : pieces) std::for_each(piece.begin(), piece.end(), put);

  // Taken before the padding, which goes through put as well and raises total.
  const uint64_t bits = total * 8;
  // The marker is put even when the message ends on a block boundary. A 3-byte message gets the
  // marker, 52 zeros and the length, 64 bytes in all; a 56-byte one has no room left for the
  // length and runs on to 128.
  put(0x80);
  while (total % kBlockSize != kBlockSize - kLengthSize) put(0);
  // The first length byte is the bits shifted by 56 for SHA-1 and by 0 for MD5.
  for (size_t i = 0; i < kLengthSize; ++i) {
    put(static_cast<uint8_t>(bits >> 8 * (Algorithm::kBigEndian ? kLengthSize - 1 - i : i)));
  }

  const auto store = Algorithm::kBigEndian ? zolcloud::StoreBe32 : zolcloud::StoreLe32;
  std::array<uint8_t, sizeof algorithm.state> digest;
  for (size_t i = 0; i < algorithm.state.size(); ++i) store(&digest[i * 4], algorithm.state[i]);
  return digest;
}

// The digest of the key, padded to a block and masked, followed by the message.
std::array<uint8_t, kSha1Size> KeyedSha1(Block key, uint8_t mask, ByteView message) {
  // The key came by value, so the caller's block stays unmasked for the second pass.
  for (uint8_t& byte : key) byte ^= mask;
  return Digest<Sha1>({{key.data(), key.size()}, message});
}

}  // namespace

char* KYMD5Data(const void* data, uint32_t size, char* text) {
  static constexpr char kDigits[] = "0123456789abcdef";
  // A block allocated here is the caller's to free. A caller's own buffer needs room for 32 digits
  // and a zero.
  if (!text) text = static_cast<char*>(ZOLMalloc(kMd5TextSize));
  if (!text) return nullptr;
  char* next = text;
  for (const uint8_t byte : Digest<Md5>({Message(data, size)})) {
    *next++ = kDigits[byte >> 4];
    *next++ = kDigits[byte & 0xF];
  }
  *next = '\0';
  return text;
}

bool KYSHA1(const void* data, int32_t size, uint8_t* digest) {
  if (!digest) return false;
  // The temporary digest lives until the end of the statement, so its iterator stays valid during
  // the copy.
  std::copy_n(Digest<Sha1>({Message(data, size)}).begin(), kSha1Size, digest);
  return true;
}

bool KYHMAC_SHA1(const void* data, int32_t size, const void* key, int32_t key_size,
                 uint8_t* digest) {
  constexpr uint8_t kInnerMask = 0x36;
  constexpr uint8_t kOuterMask = 0x5C;
  if (!key || !digest) return false;

  // The zeros pad a short key. A key of more than 64 bytes is replaced by its 20-byte digest,
  // while one of exactly 64 is used as it is.
  Block padded_key{};
  if (const ByteView bytes = Message(key, key_size); bytes.size() > kBlockSize) {
    KYSHA1(key, key_size, padded_key.data());
  } else {
    std::copy(bytes.begin(), bytes.end(), padded_key.begin());
  }
  const auto inner = KeyedSha1(padded_key, kInnerMask, Message(data, size));
  const auto outer = KeyedSha1(padded_key, kOuterMask, {inner.data(), inner.size()});
  // The output is written last, so it may overlap the key or the data.
  std::copy(outer.begin(), outer.end(), digest);
  return true;
}

}  // namespace zolbase
