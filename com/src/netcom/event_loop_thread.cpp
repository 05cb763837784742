#include "netcom/event_loop_thread.h"

#include <boost/make_shared.hpp>

namespace zolcloud {

EventLoopThread::EventLoopThread() : loop_(boost::make_shared<EventLoop>()) {}

EventLoopThread::~EventLoopThread() { Stop(); }

void EventLoopThread::Stop() {
  loop_->Stop();
  ThreadStop();
}

uint32_t EventLoopThread::OnThread() {
  loop_->Run();
  return 0;
}

}  // namespace zolcloud
