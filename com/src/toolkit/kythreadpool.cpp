#include "toolkit/kythreadpool.h"

#include <algorithm>
#include <utility>

#include "toolkit/format.h"
#include "toolkit/kystring.h"

namespace zolbase {

CKYThreadPool::CKYThreadPool(uint32_t slots, const char* name, uint64_t stack_size,
                             int32_t priority)
    : name_(CKYString::IsEmpty(name) ? Format("KYTP_%p", static_cast<void*>(this))
                                     : Format("KYTP_%s", name)),
      stack_size_(stack_size),
      priority_(priority),
      workers_(std::max(slots, 1u)) {}

// A handler on its way out may attach another.
CKYThreadPool::~CKYThreadPool() {
  const auto has_workers = [this] {
    CKYGuard guard(mutex_);
    return std::any_of(workers_.begin(), workers_.end(),
                       [](const Worker& worker) { return worker != nullptr; });
  };
  while (has_workers()) Clear();
}

int32_t CKYThreadPool::Attach(CKYObject* object, KYHandler handler) {
  return AttachPair(object, handler, IdleWorkers::kEnd);
}

int32_t CKYThreadPool::Detach(CKYObject* object, KYHandler handler) {
  return DetachPair(object, handler, IdleWorkers::kEnd);
}

int32_t CKYThreadPoolEx::Attach(CKYObject* object, KYHandler handler) {
  const int32_t result = AttachPair(object, handler, IdleWorkers::kKeep);
  return result == kAlreadyAttached ? kOk : result;
}

int32_t CKYThreadPoolEx::Detach(CKYObject* object, KYHandler handler) {
  return DetachPair(object, handler, IdleWorkers::kKeep);
}

int32_t CKYThreadPool::AttachPair(CKYObject* object, KYHandler handler, IdleWorkers idle) {
  if (!object || !handler) return kInvalidArgument;
  CKYGuard guard(mutex_);
  if (FindHolder(object, handler)) return kAlreadyAttached;
  const size_t slot = ChooseSlot(idle);
  if (!workers_[slot]) {
    const std::string name = Format("%s_%zu", name_.c_str(), slot);
    auto worker = std::make_shared<CKYThreadWorker>(0, name.c_str(), stack_size_, priority_);
    if (!worker->IsRunning()) return kFailed;
    workers_[slot] = std::move(worker);
  }
  return workers_[slot]->Attach(object, handler);
}

// The first slot of the lowest rank.
size_t CKYThreadPool::ChooseSlot(IdleWorkers idle) const {
  const auto rank = [idle](const Worker& worker) -> int64_t {
    constexpr int64_t kEmptySlot = -1;
    if (!worker) return kEmptySlot;
    const int64_t handlers = worker->GetObjectNum();
    return handlers == 0 && idle == IdleWorkers::kKeep ? kEmptySlot - 1 : handlers;
  };
  const auto by_rank = [&](const Worker& a, const Worker& b) { return rank(a) < rank(b); };
  return std::min_element(workers_.begin(), workers_.end(), by_rank) - workers_.begin();
}

CKYThreadPool::Worker CKYThreadPool::FindHolder(CKYObject* object, KYHandler handler) const {
  CKYGuard guard(mutex_);
  for (const Worker& worker : workers_) {
    uint32_t count = 0;
    if (worker && worker->Check(count, object, handler)) return worker;
  }
  return nullptr;
}

int32_t CKYThreadPool::DetachPair(CKYObject* object, KYHandler handler, IdleWorkers idle) {
  if (!object || !handler) return kInvalidArgument;
  const Worker worker = FindHolder(object, handler);
  if (!worker || worker->Detach(object, handler) != kOk) return kNotFound;
  if (idle == IdleWorkers::kEnd) EndIfIdle(worker);
  return kOk;
}

// The thread is stopped while the caller still holds the worker, so the last reference never goes
// on the worker's own thread.
void CKYThreadPool::EndIfIdle(const Worker& worker) {
  if (worker->IsCurrentThread()) return;
  {
    CKYGuard guard(mutex_);
    if (worker->GetObjectNum() > 0) return;
    std::replace(workers_.begin(), workers_.end(), worker, Worker());
  }
  worker->ThreadStop();
}

int32_t CKYThreadPool::PostPoolMessage(CKYObject* object, uint32_t command, void* parameter) {
  if (!object || command == kQuitCommand) return kInvalidArgument;
  CKYGuard guard(mutex_);
  for (const Worker& worker : workers_) {
    if (worker && worker->PostWorkerMessage(object, command, parameter) == kOk) return kOk;
  }
  return kNotFound;
}

int32_t CKYThreadPool::Clear() {
  std::vector<Worker> workers;
  {
    CKYGuard guard(mutex_);
    workers = workers_;
  }
  for (const Worker& worker : workers) {
    if (!worker) continue;
    worker->DetachAll();
    EndIfIdle(worker);
  }
  return kOk;
}

uint32_t CKYThreadPool::GetObjectNum() const {
  CKYGuard guard(mutex_);
  uint32_t count = 0;
  for (const Worker& worker : workers_) count += worker ? worker->GetObjectNum() : 0;
  return count;
}

}  // namespace zolbase
