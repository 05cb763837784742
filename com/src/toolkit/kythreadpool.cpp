/*
 * Spreads attached pairs of object and handler over a fixed number of worker slots, creating a
 * worker when an empty slot is chosen. On detach, CKYThreadPool ends a worker left idle while
 * CKYThreadPoolEx keeps it for the next attach; the two differ in the IdleWorkers value they pass
 * down. The mutex guards the slots, but a worker is stopped through a copied reference after the
 * mutex is released, since a running handler may itself be waiting for the pool.
 */
#include "toolkit/kythreadpool.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include "toolkit/format.h"
#include "toolkit/kystring.h"

namespace zolbase {

// A request for 0 slots still gets one, because ChooseSlot needs an element to return. A pool
// given the name Net becomes KYTP_Net, and its worker in slot 2 is KYTP_Net_2.
CKYThreadPool::CKYThreadPool(uint32_t slots, const char* name, uint64_t stack_size,
                             int32_t priority)
    : name_(CKYString::IsEmpty(name) ? Format("KYTP_%p", static_cast<void*>(this))
                                     : Format("KYTP_%s", name)),
      stack_size_(stack_size),
      priority_(priority),
      workers_(std::max(slots, 1u)) {}

// A handler on its way out may attach another.
CKYThreadPool::~CKYThreadPool() {
  while (!LiveWorkers().empty()) Clear();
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
  // Held to the end, so that no other attach can add the same pair and EndIfIdle can't retire the
  // chosen worker before the handler is in.
  CKYGuard guard(mutex_);
  for (const Worker& worker : workers_) {
    uint32_t count = 0;
    if (worker && worker->Check(count, object, handler)) return kAlreadyAttached;
  }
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
  // Slots with 2 handlers, no worker and an idle worker rank 2, -1 and 0 under kEnd, so a new
  // worker fills the gap. Under kKeep the idle one ranks -2 and is reused before another thread is
  // created.
  const auto rank = [idle](const Worker& worker) -> int64_t {
    constexpr int64_t kEmptySlot = -1;
    if (!worker) return kEmptySlot;
    const int64_t handlers = worker->GetObjectNum();
    return handlers == 0 && idle == IdleWorkers::kKeep ? kEmptySlot - 1 : handlers;
  };
  const auto by_rank = [&](const Worker& a, const Worker& b) { return rank(a) < rank(b); };
  return std::min_element(workers_.begin(), workers_.end(), by_rank) - workers_.begin();
}

std::vector<CKYThreadPool::Worker> CKYThreadPool::LiveWorkers() const {
  std::vector<Worker> live;
  CKYGuard guard(mutex_);
  std::remove_copy(workers_.begin(), workers_.end(), std::back_inserter(live), nullptr);
  return live;
}

// Asks the workers in turn, since one may still be running a handler that has detached itself.
int32_t CKYThreadPool::DetachPair(CKYObject* object, KYHandler handler, IdleWorkers idle) {
  if (!object || !handler) return kInvalidArgument;
  for (const Worker& worker : LiveWorkers()) {
    if (worker->Detach(object, handler) != kOk) continue;
    if (idle == IdleWorkers::kEnd) EndIfIdle(worker);
    return kOk;
  }
  return kNotFound;
}

// The thread is stopped while the caller still holds the worker, so the last reference never goes
// on the worker's own thread.
void CKYThreadPool::EndIfIdle(const Worker& worker) {
  // A thread can't join itself, so a handler that detaches on its own worker leaves that worker
  // idle in its slot.
  if (worker->IsCurrentThread()) return;
  {
    CKYGuard guard(mutex_);
    if (worker->GetObjectNum() > 0) return;
    std::replace(workers_.begin(), workers_.end(), worker, Worker());
  }
  worker->ThreadStop();
}

int32_t CKYThreadPool::PostPoolMessage(CKYObject* object, uint32_t command, void* parameter) {
  // A quit command would end the worker's loop for its other handlers too.
  if (!object || command == kQuitCommand) return kInvalidArgument;
  CKYGuard guard(mutex_);
  for (const Worker& worker : workers_) {
    // Stops at the first worker that accepts, so an object with handlers on two workers gets the
    // message on the lower slot.
    if (worker && worker->PostWorkerMessage(object, command, parameter) == kOk) return kOk;
  }
  return kNotFound;
}

int32_t CKYThreadPool::Clear() {
  for (const Worker& worker : LiveWorkers()) {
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
