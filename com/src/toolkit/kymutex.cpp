#include "toolkit/kymutex.h"

#include <chrono>

#include "platform/clock.h"

namespace zolbase {
namespace {

constexpr std::chrono::microseconds kRetryPause{200};

}  // namespace

CKYMutex::CKYMutex() = default;
CKYMutex::~CKYMutex() = default;

// Only a thread itself ever stores its id in owner_, so it needs no ordering to recognise it.
bool CKYMutex::Enter(uint32_t ms) {
  const std::thread::id self = std::this_thread::get_id();
  if (owner_.load(std::memory_order_relaxed) != self) {
    if (ms == kInfinite) {
      mutex_.lock();
    } else if (!TryLockFor(ms)) {
      return false;
    }
    owner_.store(self, std::memory_order_relaxed);
  }
  ++depth_;
  return true;
}

bool CKYMutex::Leave() {
  if (owner_.load(std::memory_order_relaxed) != std::this_thread::get_id()) return false;
  if (--depth_ == 0) {
    owner_.store(std::thread::id(), std::memory_order_relaxed);
    mutex_.unlock();
  }
  return true;
}

// Polls, because the system's timed locks either follow the wall clock or are invisible to the
// thread sanitizer.
bool CKYMutex::TryLockFor(uint32_t ms) {
  const uint64_t deadline = platform::MonotonicMicros() + uint64_t{ms} * 1000;
  while (!mutex_.try_lock()) {
    if (platform::MonotonicMicros() >= deadline) return false;
    std::this_thread::sleep_for(kRetryPause);
  }
  return true;
}

}  // namespace zolbase
