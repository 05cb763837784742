#pragma once

#include <cstdint>

#include "netcom/event_loop.h"
#include "toolkit/kythread.h"

namespace zolcloud {

// A thread whose body runs one loop. ThreadStart starts it; work may be posted before that.
class EventLoopThread : public zolbase::CKYThread {
 public:
  EventLoopThread();
  ~EventLoopThread() override;  // stops

  const EventLoopPtr& loop() const { return loop_; }
  // Stops the loop and waits for the thread to end. A stopped loop does not run again.
  void Stop();

 protected:
  uint32_t OnThread() override;

 private:
  const EventLoopPtr loop_;
};

}  // namespace zolcloud
