#include "toolkit/kypackbits.h"

#include <algorithm>

#include "platform/console.h"
#include "toolkit/bytes.h"
#include "toolkit/format.h"

namespace zolbase {
namespace {

using zolcloud::ByteView;

// A header below kNoOperation is followed by header + 1 literal bytes, one above it by a byte that
// stands for kRunBase - header copies of itself.
constexpr uint8_t kNoOperation = 0x80;
constexpr size_t kRunBase = 257;
constexpr size_t kLongestBlock = 128;

bool StartsWithRun(ByteView bytes) {
  return bytes.size() >= 3 && bytes[0] == bytes[1] && bytes[0] == bytes[2];
}

}  // namespace

int32_t KYPackbits(const uint8_t* source, uint8_t* destination, int32_t size) {
  if (!source || !destination || size < 1) return 0;
  uint8_t* next = destination;
  for (ByteView rest(source, size); !rest.empty();) {
    const size_t longest = std::min(rest.size(), kLongestBlock);
    size_t length = 1;
    if (StartsWithRun(rest)) {
      while (length < longest && rest[length] == rest[0]) ++length;
      *next++ = static_cast<uint8_t>(kRunBase - length);
      *next++ = rest[0];
    } else {
      while (length < longest && !StartsWithRun(rest.Sub(length))) ++length;
      *next++ = static_cast<uint8_t>(length - 1);
      next = std::copy_n(rest.data(), length, next);
    }
    rest = rest.Sub(length);
  }
  return static_cast<int32_t>(next - destination);
}

uint32_t KYUnpackbits(const uint8_t* source, uint32_t source_size, uint8_t* row,
                      uint32_t row_size) {
  if (!source || !row) return 0;
  size_t produced = 0;
  for (ByteView rest(source, source_size); rest.size() >= 2 && produced < row_size;) {
    const uint8_t header = rest[0];
    rest = rest.Sub(1);
    if (header == kNoOperation) continue;

    const bool literal = header < kNoOperation;
    const size_t length = literal ? header + 1 : kRunBase - header;
    if (literal && rest.size() < length) break;
    const size_t fitting = std::min(length, row_size - produced);
    if (literal) {
      std::copy_n(rest.data(), fitting, row + produced);
    } else {
      std::fill_n(row + produced, fitting, rest[0]);
    }
    rest = rest.Sub(literal ? length : 1);

    if (fitting == length) {
      produced += length;
    } else {
      platform::WriteStandardOutput(
          Format("unpacked RLE data would overflow row (%s)\n", literal ? "copy" : "run"));
    }
  }
  if (produced < row_size) platform::WriteStandardOutput("not enough RLE data for row\n");
  return static_cast<uint32_t>(produced);
}

}  // namespace zolbase
