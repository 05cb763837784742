#pragma once

#include <cstdint>

namespace platform {

// Microseconds on a clock that never goes back and ignores changes of the system time. Every
// deadline and time-out is measured on it. Any thread.
uint64_t MonotonicMicros();
inline uint64_t MonotonicMillis() { return MonotonicMicros() / 1000; }

// For tests: moves the monotonic clock forward. A thread that is already waiting sees the new
// time when it next wakes.
void AdvanceClock(uint64_t millis);

}  // namespace platform
