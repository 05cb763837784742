#pragma once

#include <cstdint>

#include "platform/mutex.h"
#include "toolkit/kyobject.h"

namespace zolbase {

// A flag that threads wait for; not signalled at first. A manual-reset event satisfies every wait
// until Reset, an auto-reset event exactly one Wait or Check. Any thread; a waiter that has been
// released may destroy the event at once.
class ZOL_API CKYEvent : public CKYObject {
 public:
  CKYEvent();
  explicit CKYEvent(bool auto_reset);
  CKYEvent(const CKYEvent&) = delete;
  CKYEvent& operator=(const CKYEvent&) = delete;
  ~CKYEvent() override;

  // Threads that are waiting at Set are released even when Reset follows before they wake.
  bool Set();
  bool Reset();

  // A wait of no time.
  bool Check();
  // kOk when signalled within that many milliseconds, else kTimedOut.
  int32_t Wait(uint32_t ms = kInfinite);

 private:
  const bool auto_reset_;
  platform::Mutex mutex_;  // guards the rest
  platform::Condition changed_;
  bool signalled_ = false;
  uint64_t set_count_ = 0;
  uint32_t waiters_ = 0;
  uint32_t releases_ = 0;  // auto-reset: signals given to waiters that have yet to wake
};

// Sleeps, and returns kTimedOut.
ZOL_API int32_t KYSleepMS(uint32_t ms);

}  // namespace zolbase
