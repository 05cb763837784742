#include "platform/random.h"

#include <sys/random.h>

#include <cerrno>
#include <random>

namespace platform {

Rand::Rand() : state_(SecureRandom32()) {}

int Rand::Next() {
  state_ = state_ * 1664525u + 1013904223u;
  return static_cast<int>(state_ >> 17);  // the low bits of this recurrence have short periods
}

uint32_t SecureRandom32() {
  uint32_t value;
  ssize_t got;
  do {
    got = getrandom(&value, sizeof value, 0);
  } while (got < 0 && errno == EINTR);
  // A sandbox may forbid the call and still offer the device file.
  return got == sizeof value ? value : std::random_device("/dev/urandom")();
}

uint32_t SecureRandomBelow(uint32_t bound) {
  const uint32_t biased = (0u - bound) % bound;  // 2^32 mod bound
  for (;;) {
    const uint32_t value = SecureRandom32();
    if (value >= biased) return value % bound;
  }
}

}  // namespace platform
