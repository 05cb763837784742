/*
 * Builds a condition variable on pthreads whose timed waits follow the monotonic clock, so that a
 * change of the wall clock does not move a deadline. DeadlineAfter fixes an absolute time in
 * microseconds, and WaitOnce sleeps at most once towards it. True may mean a notification, a
 * spurious wake-up or a time-out during the sleep, so the caller must test its condition again.
 */
#include "platform/mutex.h"

#include <ctime>

#include "platform/clock.h"

namespace platform {
namespace {

constexpr uint64_t kNoDeadline = UINT64_MAX;
constexpr uint64_t kNanosPerSecond = 1'000'000'000;

}  // namespace

Condition::Condition() {
  pthread_condattr_t attributes;
  pthread_condattr_init(&attributes);
  pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
  pthread_cond_init(&native_, &attributes);
  pthread_condattr_destroy(&attributes);
}

Condition::~Condition() { pthread_cond_destroy(&native_); }

void Condition::NotifyOne() { pthread_cond_signal(&native_); }

void Condition::NotifyAll() { pthread_cond_broadcast(&native_); }

uint64_t Condition::DeadlineAfter(uint32_t millis) {
  return millis == kForever ? kNoDeadline : MonotonicMicros() + uint64_t{millis} * 1000;
}

bool Condition::WaitOnce(Mutex& mutex, uint64_t deadline) {
  if (deadline == kNoDeadline) {
    pthread_cond_wait(&native_, &mutex.native_);
    return true;
  }
  const uint64_t now = MonotonicMicros();
  if (now >= deadline) return false;

  // Our clock may run ahead of the system's, so only the remaining time carries over.
  timespec until;
  clock_gettime(CLOCK_MONOTONIC, &until);
  // The carry keeps tv_nsec below one second, as pthreads demands: 999,999,000 ns plus 2 us left
  // gives one more second and 1,000 ns.
  const uint64_t nanos = until.tv_nsec + (deadline - now) * 1000;
  until.tv_sec += nanos / kNanosPerSecond;
  until.tv_nsec = nanos % kNanosPerSecond;
  pthread_cond_timedwait(&native_, &mutex.native_, &until);
  return true;
}

}  // namespace platform
