#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "toolkit/kythreadworker.h"

namespace zolbase {

// Spreads handlers over a fixed number of workers, which it creates when they are needed and ends
// when their last handler goes. Any thread may call it, and so may a handler, which must not
// destroy it. A worker that is emptied from its own thread stays for later handlers.
class ZOL_API CKYThreadPool : public CKYObject {
 public:
  // 0 slots means 1. The workers are named "KYTP_<name>_<slot>".
  explicit CKYThreadPool(uint32_t slots = 4, const char* name = nullptr, uint64_t stack_size = 0,
                         int32_t priority = CKYThread::kNormalPriority);
  CKYThreadPool(const CKYThreadPool&) = delete;
  CKYThreadPool& operator=(const CKYThreadPool&) = delete;
  ~CKYThreadPool() override;

  // Gives the pair to a new worker in the first empty slot, or else to the worker with the fewest
  // handlers. kOk, kInvalidArgument for a null, kAlreadyAttached, or kFailed when the system
  // refuses a thread.
  virtual int32_t Attach(CKYObject* object, KYHandler handler);
  // Waits as CKYThreadWorker::Detach does. kOk, kInvalidArgument for a null, or kNotFound.
  virtual int32_t Detach(CKYObject* object, KYHandler handler);
  // CKYThreadWorker::PostWorkerMessage on the first worker that has a handler of the object.
  virtual int32_t PostPoolMessage(CKYObject* object, uint32_t command, void* parameter = nullptr);

  // Detaches every handler and ends the workers.
  int32_t Clear();
  // The number of attached handlers.
  uint32_t GetObjectNum() const;

 private:
  friend class CKYThreadPoolEx;

  using Worker = std::shared_ptr<CKYThreadWorker>;
  enum class IdleWorkers { kEnd, kKeep };

  int32_t AttachPair(CKYObject* object, KYHandler handler, IdleWorkers idle);
  int32_t DetachPair(CKYObject* object, KYHandler handler, IdleWorkers idle);
  std::vector<Worker> LiveWorkers() const;
  size_t ChooseSlot(IdleWorkers idle) const;
  void EndIfIdle(const Worker& worker);

  const std::string name_;
  const uint64_t stack_size_;
  const int32_t priority_;
  mutable CKYMutex mutex_;       // guards workers_; never held while waiting for a handler
  std::vector<Worker> workers_;  // null for an empty slot
};

// A pool that keeps its workers, and uses an idle one before it creates another.
class ZOL_API CKYThreadPoolEx : public CKYThreadPool {
 public:
  using CKYThreadPool::CKYThreadPool;

  // kOk also when the pair is attached already.
  int32_t Attach(CKYObject* object, KYHandler handler) override;
  int32_t Detach(CKYObject* object, KYHandler handler) override;
};

}  // namespace zolbase
