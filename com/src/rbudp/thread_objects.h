#pragma once

#include <atomic>
#include <memory>

#include "toolkit/kyevent.h"
#include "toolkit/kymutex.h"

namespace zolcloud {

// A counting semaphore that is only ever polled. Any thread.
class Semaphore {
 public:
  Semaphore(int initial, int maximum) : count_(initial), maximum_(maximum) {}

  // False when no count is left.
  bool TryAcquire() { return Add(-1); }
  // False when the count is at its maximum.
  bool Release() { return Add(1); }

 private:
  bool Add(int change);

  std::atomic<int> count_;
  const int maximum_;
};

// Each gives null after printing why to standard output.
std::unique_ptr<zolbase::CKYMutex> ZOL_F_THREAD_Mutex_Create();
// Manual reset, not signalled.
std::unique_ptr<zolbase::CKYEvent> ZOL_F_THREAD_Event_Create();
std::unique_ptr<Semaphore> ZOL_F_THREAD_Sem_Create(int initial, int maximum);

}  // namespace zolcloud
