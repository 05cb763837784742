#pragma once

#include <cstdint>
#include <map>

#include "netcom/netio_event.h"
#include "toolkit/kymutex.h"

namespace zolcloud {

// A readiness driver: the timer queue here, the sockets in the subclass. One thread dispatches and
// adds timers; sockets may be registered from any. No handler runs, or is released, under the lock.
class IEventDriven {
 public:
  virtual ~IEventDriven() = default;

  // One iteration: waits for a socket or the earliest deadline, calls the handlers of the ready
  // sockets, then those of the due timers. 0 when a socket was ready, else -1.
  virtual int Dispatch() = 0;
  virtual int SetEvents(const NetioEventPtr& event) = 0;
  virtual int DelEvents(const NetioEventPtr& event) = 0;

  // How long to wait when no timer is pending, in whole seconds; less than two change nothing.
  // -1 for null.
  int SetTimeout(const int64_t* timeout_ns);
  // The timer fires once and cannot be withdrawn. Among equal deadlines the last added is first.
  int AddTimer(int64_t delay_ns, EventHandler handler);

  // Releases every timer and registration, and keeps no new ones.
  virtual void Close();

 protected:
  int64_t WaitMillis();
  void RunExpiredTimers();

  zolbase::CKYMutex mutex_;  // guards the fields here and in the subclass; before an event's lock
  bool closed_ = false;

 private:
  using TimerQueue = std::multimap<int64_t, EventHandler>;  // by deadline in milliseconds

  TimerQueue TakeTimers();
  TimerQueue::node_type TakeDueTimer(int64_t now_ms);

  TimerQueue timers_;
  int64_t default_wait_s_ = 1;
  int64_t last_pass_ms_ = 0;  // the dispatching thread only
};

}  // namespace zolcloud
