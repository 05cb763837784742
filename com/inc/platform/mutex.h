#pragma once

#include <pthread.h>

#include <cstdint>

namespace platform {

// A plain, non-recursive lock for std::lock_guard. Unlike std::mutex it announces its end, so the
// thread sanitizer does not take a later lock at the same address for this one.
class Mutex {
 public:
  Mutex() { pthread_mutex_init(&native_, nullptr); }
  ~Mutex() { pthread_mutex_destroy(&native_); }
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void lock() { pthread_mutex_lock(&native_); }
  bool try_lock() { return pthread_mutex_trylock(&native_) == 0; }
  void unlock() { pthread_mutex_unlock(&native_); }

 private:
  friend class Condition;

  pthread_mutex_t native_;
};

// A condition variable on the monotonic clock.
class Condition {
 public:
  static constexpr uint32_t kForever = 0xFFFFFFFF;

  Condition();
  ~Condition();
  Condition(const Condition&) = delete;
  Condition& operator=(const Condition&) = delete;

  void NotifyOne();
  void NotifyAll();

  // Waits until ready() holds and returns true, or false when the time runs out first. The caller
  // holds the mutex, which is released during the wait.
  template <typename Predicate>
  bool WaitFor(Mutex& mutex, uint32_t millis, Predicate ready) {
    if (ready()) return true;
    const uint64_t deadline = DeadlineAfter(millis);
    while (WaitOnce(mutex, deadline)) {
      if (ready()) return true;
    }
    return false;
  }

 private:
  static uint64_t DeadlineAfter(uint32_t millis);
  // False, without waiting, when the deadline has passed.
  bool WaitOnce(Mutex& mutex, uint64_t deadline);

  pthread_cond_t native_;
};

}  // namespace platform
