#pragma once

#include <cstdint>

#include "platform/mutex.h"
#include "toolkit/kylist.h"

namespace zolbase {

// A blocking first-in, first-out queue of pointers. It never frees its items. Any number of
// producers and consumers.
class ZOL_API CKYQueue : public CKYObject {
 public:
  // A maximum of 0 means no limit.
  explicit CKYQueue(uint32_t max_count = 0);
  CKYQueue(const CKYQueue&) = delete;
  CKYQueue& operator=(const CKYQueue&) = delete;
  ~CKYQueue() override;

  // kOk, kLimitReached when the queue is full, or kOutOfMemory.
  int32_t Put(void* item);

  // kOk, or kTimedOut and a null item when none came within that many milliseconds.
  int32_t Get(void*& item, uint32_t ms = kInfinite);
  template <typename T>
  int32_t Get(T*& item, uint32_t ms = kInfinite) {
    void* untyped = nullptr;
    const int32_t result = Get(untyped, ms);
    item = static_cast<T*>(untyped);
    return result;
  }

  uint32_t GetCount() const;
  bool IsEmpty() const { return GetCount() == 0; }

 private:
  const uint32_t max_count_;
  mutable platform::Mutex mutex_;  // guards items_
  platform::Condition ready_;
  CKYList items_;
};

}  // namespace zolbase
