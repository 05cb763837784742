#include "netcom/event_loop_thread_pool.h"

#include "netcom/event_loop_thread.h"

namespace zolcloud {

EventLoopThreadPool::EventLoopThreadPool(EventLoopPtr base_loop, uint32_t thread_count)
    : base_loop_(std::move(base_loop)), thread_count_(thread_count) {}

EventLoopThreadPool::~EventLoopThreadPool() = default;

bool EventLoopThreadPool::Start() {
  AdvanceStatus(thread_count_ == 0 ? kRunning : kStarting);
  while (threads_.size() < thread_count_) {
    threads_.push_back(std::make_unique<EventLoopThread>());
    threads_.back()->ThreadStart();
  }
  return true;
}

void EventLoopThreadPool::Stop(bool /*wait*/, const Functor& on_stopped) {
  AdvanceStatus(kStopping);
  for (const auto& thread : threads_) thread->Stop();
  AdvanceStatus(kStopped);
  if (on_stopped) on_stopped();
}

}  // namespace zolcloud
