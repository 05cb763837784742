#pragma once

#include <cstdint>
#include <memory>

#include "toolkit/kyevent.h"
#include "toolkit/kymember.h"
#include "toolkit/kythread.h"

namespace zolbase {

// int32_t Handler(CKYMessageT* message, uint32_t now_ms, uint32_t& next_poll_ms). The message is
// null for a poll, in which the handler may lower next_poll_ms to be polled sooner. The result is
// ignored.
using KYHandler = KYMember<CKYMessageT*, uint32_t, uint32_t&>;

// A thread that runs attached handlers, one at a time: each for the messages whose first parameter
// is its object or null, and all of them after every message and at least every 100 ms. It does not
// own them. Any thread may call it, and so may a handler, which must not destroy it.
//
// The constructor starts the thread, so a subclass's OnMessage and OnPolling can run before the
// subclass's own constructor has ended: they may touch only what is ready by then. As for any
// CKYThread, a subclass's destructor calls ThreadStop first.
class ZOL_API CKYThreadWorker : public CKYThread {
 public:
  static constexpr int32_t kDefaultPriority = 32;

  // Starts the thread. The first argument has no effect.
  explicit CKYThreadWorker(uint32_t = 0, const char* name = nullptr, uint64_t stack_size = 0,
                           int32_t priority = kDefaultPriority);
  ~CKYThreadWorker() override;

  // Posts kAttachedCommand to the object. kOk, kInvalidArgument for a null, or kWrongState when the
  // pair is attached already.
  int32_t Attach(CKYObject* object, KYHandler handler);
  // Off the worker's thread, waits while the handler is being called, so that its object may be
  // destroyed afterwards; a handler must therefore not wait for a thread that is detaching it. kOk,
  // kInvalidArgument for a null, or kFailed when the pair is not attached.
  int32_t Detach(CKYObject* object, KYHandler handler);

  // Whether the pair is attached. `count` receives GetObjectNum.
  bool Check(uint32_t& count, CKYObject* object, KYHandler handler) const;
  // The number of attached handlers.
  uint32_t GetObjectNum() const;

  // Posts (command, object, parameter) as PostMessage does. kNotFound when the object has no
  // handler here; kInvalidArgument for a null object or kQuitCommand.
  int32_t PostWorkerMessage(CKYObject* object, uint32_t command, void* parameter = nullptr);

 protected:
  uint32_t OnThread() override;
  virtual void OnMessage(CKYMessageT* message);
  virtual void OnPolling(uint32_t& next_poll_ms);

 private:
  friend class CKYThreadPool;

  void DetachAll();

  const std::unique_ptr<HandlerTable<KYHandler>> handlers_;
  CKYEvent settled_;  // the thread has come to its first real wait
};

}  // namespace zolbase
