#pragma once

#include <cstdint>

namespace platform {

constexpr int kRandMax = 32767;

// A seedable generator of 0 to kRandMax, for jitter and other values that need no secrecy. It
// shares nothing with the host's rand(). One thread at a time.
class Rand {
 public:
  Rand();  // seeded by the operating system
  explicit Rand(uint32_t seed) : state_(seed) {}

  int Next();

 private:
  uint32_t state_;
};

// The operating system's randomness, for ids and tokens. Any thread.
uint32_t SecureRandom32();
// Uniform over 0 to bound - 1; bound is at least 1.
uint32_t SecureRandomBelow(uint32_t bound);
// Uniform over 0 to kRandMax.
inline int SecureRand() { return static_cast<int>(SecureRandomBelow(kRandMax + 1)); }

}  // namespace platform
