#pragma once

#include <boost/shared_ptr.hpp>
#include <functional>

#include "netcom/event_loop.h"

namespace zolcloud {

// Room for one pending timer: arming it cancels the timer that it held. One thread at a time.
class TimerSlot {
 public:
  explicit TimerSlot(IEventLoop& loop) : loop_(loop) {}

  void After(double millis, std::function<void()> job) {
    Cancel();
    timer_ = loop_.RunAfter(millis, std::move(job));
  }

  void Every(double millis, std::function<void()> job) {
    Cancel();
    timer_ = loop_.RunEvery(millis, std::move(job));
  }

  void Cancel() {
    if (timer_) timer_->Cancel();
    timer_.reset();
  }

 private:
  IEventLoop& loop_;
  boost::shared_ptr<IInvokeTimer> timer_;
};

}  // namespace zolcloud
