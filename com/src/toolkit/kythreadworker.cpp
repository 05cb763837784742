/*
 * Runs one thread that serves a table of handlers with messages and periodic polls. OnThread takes
 * at most one message per pass, hands it to the matching handlers, then polls the table and uses
 * the shortest wait a handler asked for as the next message timeout. Calls from other threads
 * reach it through the handler table and the inherited queue.
 */
#include "toolkit/kythreadworker.h"

#include <algorithm>

#include "toolkit/handler_table.h"
#include "toolkit/kytime.h"

namespace zolbase {
namespace {

using CThreadObject = HandlerTable<KYHandler>::Handler;

constexpr uint32_t kPollIntervalMs = 100;

void Run(const CThreadObject& handler, CKYMessageT* message, uint32_t& next_poll_ms) {
  // Cut to 32 bits, the count starts again from 0 after about 49.7 days.
  const auto now = static_cast<uint32_t>(CKYTime::GetTimeMS());
  handler.member.Call(handler.object, message, now, next_poll_ms);
}

}  // namespace

// Waiting for the thread to settle keeps its first poll away from a subclass that is still being
// constructed, and from a first handler that has yet to get its kAttachedCommand.
CKYThreadWorker::CKYThreadWorker(uint32_t, const char* name, uint64_t stack_size, int32_t priority)
    : CKYThread(name, stack_size, priority),
      handlers_(std::make_unique<HandlerTable<KYHandler>>()) {
  if (ThreadStart() == kOk) settled_.Wait();
}

// The thread uses handlers_, so it has to end before the members go, which is earlier than the
// base destructor.
CKYThreadWorker::~CKYThreadWorker() { ThreadStop(); }

int32_t CKYThreadWorker::Attach(CKYObject* object, KYHandler handler) {
  const int32_t result = handlers_->Attach({object, handler});
  // Reaches the object's other handlers on this worker too, because OnMessage matches on the
  // object alone.
  if (result == kOk) PostMessage(kAttachedCommand, object);
  return result == kAlreadyAttached ? kWrongState : result;
}

int32_t CKYThreadWorker::Detach(CKYObject* object, KYHandler handler) {
  return handlers_->Detach({object, handler});
}

void CKYThreadWorker::DetachAll() { handlers_->Clear(); }

bool CKYThreadWorker::Check(uint32_t& count, CKYObject* object, KYHandler handler) const {
  count = GetObjectNum();
  return handlers_->Contains({object, handler});
}

uint32_t CKYThreadWorker::GetObjectNum() const { return handlers_->Count(); }

int32_t CKYThreadWorker::PostWorkerMessage(CKYObject* object, uint32_t command, void* parameter) {
  if (!object || command == kQuitCommand) return kInvalidArgument;
  return handlers_->Count(object) > 0 ? PostMessage(command, object, parameter) : kNotFound;
}

uint32_t CKYThreadWorker::OnThread() {
  uint32_t next_poll_ms = 0;
  while (IsRunning()) {
    // A wait above 0 shows that a poll has been done, so the constructor may return.
    if (next_poll_ms > 0) settled_.Set();
    CKYMessageT message;
    if (GetMessage(message, next_poll_ms) == kOk) {
      if (message.Command() == kQuitCommand) break;
      OnMessage(&message);
    }
    OnPolling(next_poll_ms);
  }
  return 0;
}

void CKYThreadWorker::OnMessage(CKYMessageT* message) {
  // What a handler asks for here is dropped; the poll that follows works out the wait afresh.
  uint32_t unused_next_poll_ms = kPollIntervalMs;
  handlers_->ForEach([&](const CThreadObject& handler) {
    if (!message->Param0() || message->Param0() == handler.object) {
      Run(handler, message, unused_next_poll_ms);
    }
  });
}

void CKYThreadWorker::OnPolling(uint32_t& next_poll_ms) {
  next_poll_ms = kPollIntervalMs;
  handlers_->ForEach([&](const CThreadObject& handler) {
    // Requests of 40 and then 250 give min(100, 40) = 40 and min(40, 250) = 40.
    uint32_t wish = next_poll_ms;
    Run(handler, nullptr, wish);
    next_poll_ms = std::min(next_poll_ms, wish);
  });
}

}  // namespace zolbase
