#pragma once

#include <atomic>
#include <boost/enable_shared_from_this.hpp>
#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <functional>

#include "toolkit/kymutex.h"

namespace zolcloud {

class EventLoop;

using Functor = std::function<void()>;

// The holder's side of a timer. Dropping the reference does not cancel it. Any thread, also after
// the loop is gone.
class IInvokeTimer {
 public:
  virtual ~IInvokeTimer() = default;

  // Releases the functor, and with it whatever the functor holds. It is not run again; a run that
  // is under way on the loop's thread is not waited for.
  virtual void Cancel() = 0;
  // The length of every wait that is armed from now on.
  virtual void SetInterval(double ms) = 0;
};

using InvokeTimerPtr = boost::shared_ptr<IInvokeTimer>;

// A one-shot or periodic call on a loop, made by EventLoop::RunAfter and RunEvery. The loop keeps
// it alive while it waits, and cancels it on stopping. A period counts from the end of each run.
class InvokeTimer : public IInvokeTimer, public boost::enable_shared_from_this<InvokeTimer> {
 public:
  static boost::shared_ptr<InvokeTimer> Create(EventLoop* loop, int64_t delay_ns, Functor functor,
                                               bool periodic);
  // Delays come from peers too: a negative one counts as 0, and a huge one cannot overflow.
  static int64_t ToNanoseconds(double ms);

  // Once. The wait begins when the loop's thread gets to it.
  void Start();
  void Cancel() override;
  void SetInterval(double ms) override;

 private:
  struct Pending;
  using PendingPtr = boost::shared_ptr<Pending>;

  InvokeTimer(EventLoop* loop, int64_t delay_ns, Functor functor, bool periodic);
  void AsyncWait(const PendingPtr& pending);
  void OnTrigger(const PendingPtr& pending);
  boost::shared_ptr<const Functor> CurrentFunctor();

  EventLoop* const loop_;
  const bool periodic_;
  std::atomic<int64_t> delay_ns_;
  zolbase::CKYMutex mutex_;                   // guards functor_; a leaf
  boost::shared_ptr<const Functor> functor_;  // null once cancelled or finished
};

// Cancels the timer, if there is one, and lets go of it.
inline void CancelTimer(InvokeTimerPtr& timer) {
  InvokeTimerPtr taken;
  taken.swap(timer);
  if (taken) taken->Cancel();
}

}  // namespace zolcloud
