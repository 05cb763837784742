#include "toolkit/kyqueue.h"

#include <mutex>

namespace zolbase {

CKYQueue::CKYQueue(uint32_t max_count) : max_count_(max_count) { items_.SetAutoDel(false); }

CKYQueue::~CKYQueue() = default;

int32_t CKYQueue::Put(void* item) {
  std::lock_guard lock(mutex_);
  if (max_count_ != 0 && items_.GetCount() >= max_count_) return kLimitReached;
  if (!items_.AddTail(item)) return kOutOfMemory;
  ready_.NotifyOne();
  return kOk;
}

int32_t CKYQueue::Get(void*& item, uint32_t ms) {
  std::lock_guard lock(mutex_);
  const bool came = ready_.WaitFor(mutex_, ms, [this] { return !items_.IsEmpty(); });
  item = items_.RemoveHead();
  return came ? kOk : kTimedOut;
}

uint32_t CKYQueue::GetCount() const {
  std::lock_guard lock(mutex_);
  return items_.GetCount();
}

}  // namespace zolbase
