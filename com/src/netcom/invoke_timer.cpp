#include "netcom/invoke_timer.h"

#include <algorithm>
#include <boost/make_shared.hpp>

#include "netcom/contained_call.h"
#include "netcom/event_loop.h"
#include "netcom/event_watcher.h"

namespace zolcloud {

using zolbase::CKYGuard;

// The loop's hold on a started timer. When the loop lets go, because the timer has finished or
// because the loop has, the functor is released: it usually holds the object that holds the timer.
struct InvokeTimer::Pending {
  explicit Pending(boost::shared_ptr<InvokeTimer> held) : timer(std::move(held)) {}
  ~Pending() { timer->Cancel(); }

  const boost::shared_ptr<InvokeTimer> timer;
};

InvokeTimer::InvokeTimer(EventLoop* loop, int64_t delay_ns, Functor functor, bool periodic)
    : loop_(loop), periodic_(periodic), delay_ns_(delay_ns) {
  if (functor) functor_ = boost::make_shared<const Functor>(std::move(functor));
}

boost::shared_ptr<InvokeTimer> InvokeTimer::Create(EventLoop* loop, int64_t delay_ns,
                                                   Functor functor, bool periodic) {
  return boost::shared_ptr<InvokeTimer>(
      new InvokeTimer(loop, delay_ns, std::move(functor), periodic));
}

int64_t InvokeTimer::ToNanoseconds(double ms) {
  constexpr double kLongestMs = 1e12;  // over thirty years
  return ms > 0 ? static_cast<int64_t>(std::min(ms, kLongestMs) * 1e6) : 0;
}

void InvokeTimer::Start() {
  loop_->RunInLoop([pending = boost::make_shared<Pending>(shared_from_this())] {
    pending->timer->AsyncWait(pending);
  });
}

void InvokeTimer::Cancel() {
  // Outlives the guard: releasing the functor may run any destructor.
  boost::shared_ptr<const Functor> released;
  CKYGuard guard(mutex_);
  released.swap(functor_);
}

void InvokeTimer::SetInterval(double ms) { delay_ns_ = ToNanoseconds(ms); }

void InvokeTimer::AsyncWait(const PendingPtr& pending) {
  TimerEventWatcher::Arm(loop_->core(), delay_ns_,
                         [pending](int, uint32_t) { pending->timer->OnTrigger(pending); });
}

void InvokeTimer::OnTrigger(const PendingPtr& pending) {
  if (const auto functor = CurrentFunctor()) ContainedCall(*functor);
  if (periodic_ && CurrentFunctor()) AsyncWait(pending);
}

boost::shared_ptr<const Functor> InvokeTimer::CurrentFunctor() {
  CKYGuard guard(mutex_);
  return functor_;
}

}  // namespace zolcloud
