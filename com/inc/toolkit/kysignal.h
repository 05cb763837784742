#pragma once

#include <cstdint>
#include <memory>

#include "toolkit/kymember.h"
#include "toolkit/kymutex.h"

namespace zolbase {

// int32_t Receiver(CKYObject* sender, uint32_t command, void* param0, void* param1). The result is
// ignored.
using KYReceiver = KYMember<CKYObject*, uint32_t, void*, void*>;

// Makes a receiver of a plain function.
class ZOL_API IKYCallback : public CKYObject {
 public:
  using Function = int32_t (*)(void* context, uint32_t command, CKYObject* sender, void* param0,
                               void* param1);

  IKYCallback(void* context, Function function) : context_(context), function_(function) {}

  // The function's result, or 0 without one.
  int32_t OnSignal(CKYObject* sender, uint32_t command, void* param0, void* param1);

 private:
  void* context_;
  Function function_;
};

// Calls every attached receiver in turn, on the committing thread. It does not own them. Any thread
// may call it, and so may a receiver, which must not destroy it.
class ZOL_API IKYSignal : public CKYObject {
 public:
  // The maximum number of receivers is rounded up to a multiple of 4; 0 means no limit.
  explicit IKYSignal(uint32_t max_receivers = 0);
  IKYSignal(const IKYSignal&) = delete;
  IKYSignal& operator=(const IKYSignal&) = delete;
  ~IKYSignal() override;

  // Takes the first free slot. kOk, also when the pair is attached already; kInvalidArgument for a
  // null; kLimitReached.
  int32_t Attach(CKYObject* object, KYReceiver receiver);
  int32_t Attach(IKYCallback* callback);

  // Waits while another thread is calling the receiver, so that its object may be destroyed
  // afterwards; a receiver must therefore not wait for a thread that is detaching it. kOk,
  // kInvalidArgument for a null, or kFailed when the pair is not attached.
  int32_t Detach(CKYObject* object, KYReceiver receiver);
  int32_t Detach(IKYCallback* callback);
  // Detaches them all.
  int32_t Clear();

  // Calls the receivers in the order of their slots and returns how many. Commits from different
  // threads never overlap.
  int32_t Commit(CKYObject* sender, uint32_t command, void* param0 = nullptr,
                 void* param1 = nullptr);

  uint32_t GetCount() const;

  // A self-check that logs three commits.
  static void Test();

 private:
  CKYMutex commit_mutex_;  // held for a whole commit; taken before the table's lock
  const std::unique_ptr<HandlerTable<KYReceiver>> receivers_;
};

}  // namespace zolbase
