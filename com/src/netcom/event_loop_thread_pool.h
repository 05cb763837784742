#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "netcom/event_loop.h"
#include "netcom/server_status.h"

namespace zolcloud {

class EventLoopThread;

// Hands out loops to new sessions. The base loop is run and stopped by the pool's owner, who also
// calls Start and Stop, from one thread at a time.
class EventLoopThreadPool : public ServerStatus {
 public:
  EventLoopThreadPool(EventLoopPtr base_loop, uint32_t thread_count);
  ~EventLoopThreadPool();

  // Always true. A pool with threads stays in kStarting.
  bool Start();
  // Returns when every thread of the pool has ended, after calling `on_stopped`. It always waits,
  // whatever the flag says.
  void Stop(bool wait = true, const Functor& on_stopped = nullptr);

  // Always the base loop: sessions, path tests and port mappings rely on meeting on one thread.
  // Any thread.
  const EventLoopPtr& GetNextLoop() const { return base_loop_; }

 private:
  const EventLoopPtr base_loop_;
  const uint32_t thread_count_;
  std::vector<std::unique_ptr<EventLoopThread>> threads_;
};

}  // namespace zolcloud
