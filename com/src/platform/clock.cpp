#include "platform/clock.h"

#include <atomic>
#include <chrono>

namespace platform {
namespace {

std::atomic<uint64_t> g_advanced_micros{0};

}  // namespace

uint64_t MonotonicMicros() {
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  return std::chrono::duration_cast<std::chrono::microseconds>(now).count() +
         g_advanced_micros.load(std::memory_order_relaxed);
}

void AdvanceClock(uint64_t millis) {
  g_advanced_micros.fetch_add(millis * 1000, std::memory_order_relaxed);
}

}  // namespace platform
