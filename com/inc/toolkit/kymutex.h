#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

#include "platform/mutex.h"
#include "toolkit/kyobject.h"

namespace zolbase {

// A re-entrant lock: its holder may enter again, and leaves once for every successful Enter.
class ZOL_API CKYMutex : public CKYObject {
 public:
  CKYMutex();
  CKYMutex(const CKYMutex&) = delete;
  CKYMutex& operator=(const CKYMutex&) = delete;
  ~CKYMutex() override;

  // False when another thread still holds the lock after that many milliseconds.
  bool Enter(uint32_t ms = kInfinite);
  // False, and nothing changes, when the calling thread does not hold the lock.
  bool Leave();

 private:
  bool TryLockFor(uint32_t ms);

  platform::Mutex mutex_;
  std::atomic<std::thread::id> owner_{std::thread::id()};
  uint32_t depth_ = 0;  // touched only by the owner
};

// Holds a lock for the rest of the block.
class ZOL_API CKYGuard : public CKYObject {
 public:
  explicit CKYGuard(CKYMutex& mutex) : mutex_(mutex) { mutex_.Enter(); }
  CKYGuard(const CKYGuard&) = delete;
  CKYGuard& operator=(const CKYGuard&) = delete;
  ~CKYGuard() override { mutex_.Leave(); }

 private:
  CKYMutex& mutex_;
};

}  // namespace zolbase
