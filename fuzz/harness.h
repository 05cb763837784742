#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "toolkit/bytes.h"

// Ends the run, as a finding, unless the condition holds.
#define FUZZ_CHECK(condition) ((condition) ? void() : fuzz::Fail(__FILE__, __LINE__, #condition))

// What the fuzz targets share. In their programs the log is off, and the monotonic clock starts at
// 0 for each input and moves only by platform::AdvanceClock, so that a finding can be replayed.
namespace zolcloud::fuzz {

// Each target defines it.
void Run(ByteView input);

[[noreturn]] void Fail(const char* file, int line, const char* condition);

// The bytes that the program has allocated and not freed.
size_t HeapInUse();

// The stream in pieces whose sizes follow from the seed: single bytes for 0. Each has a block of
// its own, so that the sanitizer sees a read beyond it.
std::vector<Bytes> Cut(ByteView stream, uint8_t seed);

inline Bytes Copy(ByteView bytes) { return {bytes.begin(), bytes.end()}; }

// Reads an input from the front: little-endian numbers, which are 0 once it has run out.
class Script {
 public:
  explicit Script(ByteView input) : rest_(input) {}

  bool empty() const { return rest_.empty(); }
  ByteView rest() const { return rest_; }

  ByteView Take(size_t size) {
    const ByteView taken = rest_.Sub(0, size);
    rest_ = rest_.Sub(size);
    return taken;
  }
  uint8_t U8() { return empty() ? 0 : Take(1)[0]; }
  uint16_t U16() {
    const uint8_t low = U8();
    return static_cast<uint16_t>(low | U8() << 8);
  }
  uint32_t U32() {
    const uint16_t low = U16();
    return low | uint32_t{U16()} << 16;
  }

 private:
  ByteView rest_;
};

// One direction of a byte stream, which has to arrive as it was written.
class CheckedStream {
 public:
  Bytes Write(size_t size);
  // False unless these are the next bytes.
  bool Read(ByteView bytes);
  size_t unread() const { return written_ - read_; }

 private:
  size_t written_ = 0;
  size_t read_ = 0;
};

}  // namespace zolcloud::fuzz
