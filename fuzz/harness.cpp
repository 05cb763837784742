#include "harness.h"

#include <sanitizer/allocator_interface.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/clock.h"
#include "platform/random.h"
#include "toolkit/kylog.h"

namespace {

uint64_t g_now_millis = 0;

}  // namespace

uint64_t platform::MonotonicMicros() { return g_now_millis * 1000; }
void platform::AdvanceClock(uint64_t millis) { g_now_millis += millis; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zolbase::KYDBG_SetLevelMask(0, UINT32_MAX);
  g_now_millis = 0;
  zolcloud::fuzz::Run({data, size});
  return 0;
}

namespace zolcloud::fuzz {
namespace {

constexpr size_t kPatternPeriod = 65521;  // a prime, so no window or packet size divides it

// The stream's bytes from this offset to the end of the period.
ByteView PatternAt(size_t offset) {
  static const Bytes pattern = [] {
    Bytes bytes(kPatternPeriod);
    platform::Rand random(1);
    for (uint8_t& byte : bytes) byte = static_cast<uint8_t>(random.Next());
    return bytes;
  }();
  return ByteView(pattern).Sub(offset % kPatternPeriod);
}

}  // namespace

void Fail(const char* file, int line, const char* condition) {
  std::fprintf(stderr, "%s:%d: check failed: %s\n", file, line, condition);
  std::abort();
}

size_t HeapInUse() { return __sanitizer_get_current_allocated_bytes(); }

std::vector<Bytes> Cut(ByteView stream, uint8_t seed) {
  // Long streams get longer pieces, to keep their number down.
  const size_t least = 1 + stream.size() / 1024;
  platform::Rand random(seed);
  std::vector<Bytes> pieces;
  for (Script script(stream); !script.empty();) {
    pieces.push_back(Copy(script.Take(least + random.Next() % (seed + 1))));
  }
  return pieces;
}

Bytes CheckedStream::Write(size_t size) {
  Bytes bytes(size);
  for (size_t at = 0; at < size;) {
    const ByteView piece = PatternAt(written_ + at).Sub(0, size - at);
    std::memcpy(&bytes[at], piece.data(), piece.size());
    at += piece.size();
  }
  written_ += size;
  return bytes;
}

bool CheckedStream::Read(ByteView bytes) {
  if (bytes.size() > unread()) return false;
  for (Script script(bytes); !script.empty();) {
    const ByteView expected = PatternAt(read_).Sub(0, script.rest().size());
    if (script.Take(expected.size()).AsText() != expected.AsText()) return false;
    read_ += expected.size();
  }
  return true;
}

}  // namespace zolcloud::fuzz
