#pragma once

#include <atomic>
#include <boost/shared_ptr.hpp>
#include <memory>
#include <thread>
#include <vector>

#include "netcom/event_core.h"
#include "netcom/invoke_timer.h"
#include "netcom/server_status.h"
#include "toolkit/kymutex.h"

namespace zolcloud {

class PipeEventWatcher;

// A reactor: every socket handler, timer and posted functor of a loop runs on the one thread that
// calls Run. All other operations may be called from any thread.
class IEventLoop {
 public:
  virtual ~IEventLoop() = default;

  // Runs the loop on the calling thread until it is stopped. A loop runs once.
  virtual void Run() = 0;
  // Returns at once. The loop runs what has been queued, and whatever that queues, then ends.
  virtual void Stop() = 0;

  // The functor never runs inside the call. Of timers with one deadline the last armed fires first.
  virtual InvokeTimerPtr RunAfter(double delay_ms, Functor functor) = 0;
  virtual InvokeTimerPtr RunEvery(double interval_ms, Functor functor) = 0;

  // Runs the functor at once on the running loop's own thread; queues it otherwise.
  virtual void RunInLoop(Functor functor) = 0;
  // Functors run in the order of queueing, also those queued before Run.
  virtual void QueueInLoop(Functor functor) = 0;
};

// When Run returns, or the loop is destroyed, it releases its functors, timers and registrations
// without running them; work handed to a stopped loop is released inside the call. So nothing
// that holds the loop is kept alive by it. It must not be destroyed while Run is in progress.
class EventLoop : public IEventLoop, public ServerStatus {
 public:
  EventLoop();
  ~EventLoop() override;

  void Run() override;
  void Stop() override;
  InvokeTimerPtr RunAfter(double delay_ms, Functor functor) override;
  InvokeTimerPtr RunEvery(double interval_ms, Functor functor) override;
  void RunInLoop(Functor functor) override;
  void QueueInLoop(Functor functor) override;

  // Until Run is called, the loop's thread is the one that constructed it.
  bool IsInLoopThread() const { return thread_id_ == std::this_thread::get_id(); }
  // Lives as long as the loop. A registration made from another thread wakes the loop.
  EventCore* core() { return &core_; }

 private:
  InvokeTimerPtr StartTimer(double ms, Functor functor, bool periodic);
  void OnRegistrationChanged();
  void WakeLocked();
  void PollPendingFunctors();
  void DoPendingFunctors();
  bool RunPendingBatch();
  void StopInLoop();
  void ReleaseWork();

  std::atomic<std::thread::id> thread_id_;
  bool draining_ = false;  // StopInLoop has run; the loop's thread only
  EventCore core_;

  zolbase::CKYMutex mutex_;  // guards the rest; a leaf. Only the loop's thread changes watcher_
  std::unique_ptr<PipeEventWatcher> watcher_;
  bool notified_ = false;  // a wake-up byte is on its way
  bool closed_ = false;
  std::vector<Functor> pending_;
};

using EventLoopPtr = boost::shared_ptr<EventLoop>;

}  // namespace zolcloud
