/*
 * An event made of a mutex and a condition. Set raises a count that waiters compare, so a waiter
 * gets through even if Reset clears signalled_ before it wakes. With auto reset a Set releases one
 * waiter, or leaves the event signalled when there is none left to release.
 */
#include "toolkit/kyevent.h"

#include <mutex>

namespace zolbase {

static_assert(kInfinite == platform::Condition::kForever);

CKYEvent::CKYEvent() : CKYEvent(false) {}
CKYEvent::CKYEvent(bool auto_reset) : auto_reset_(auto_reset) {}
CKYEvent::~CKYEvent() = default;

bool CKYEvent::Set() {
  std::lock_guard lock(mutex_);
  ++set_count_;
  // releases_ counts waiters let go but not yet awake. Two waiters and three Sets make two
  // releases and leave the event signalled.
  if (auto_reset_ && releases_ < waiters_) {
    ++releases_;
  } else {
    signalled_ = true;
  }
  changed_.NotifyAll();
  return true;
}

bool CKYEvent::Reset() {
  std::lock_guard lock(mutex_);
  signalled_ = false;
  return true;
}

bool CKYEvent::Check() { return Wait(0) == kOk; }

int32_t CKYEvent::Wait(uint32_t ms) {
  std::lock_guard lock(mutex_);
  if (signalled_) {
    signalled_ = !auto_reset_;
    return kOk;
  }
  // A thread that starts waiting after a Set sees no change in the count, so it cannot take a
  // release meant for an earlier waiter until another Set comes.
  const uint64_t earlier_sets = set_count_;
  ++waiters_;
  const bool released = changed_.WaitFor(
      mutex_, ms, [&] { return set_count_ != earlier_sets && (!auto_reset_ || releases_ > 0); });
  --waiters_;
  if (released && auto_reset_) --releases_;
  return released ? kOk : kTimedOut;
}

// Nothing else can set this temporary event, so the wait runs for its full time.
int32_t KYSleepMS(uint32_t ms) { return CKYEvent().Wait(ms); }

}  // namespace zolbase
