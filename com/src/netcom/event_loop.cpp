#include "netcom/event_loop.h"

#include <utility>

#include "netcom/contained_call.h"
#include "netcom/event_driven_select.h"
#include "netcom/event_watcher.h"
#include "toolkit/kylog.h"
#include "toolkit/kythread.h"
#include "toolkit/log_tags.h"

namespace zolcloud {
namespace {

// How often a loop that cannot be woken looks for queued work.
constexpr int64_t kUnwakeablePollNs = 10'000'000;

}  // namespace

using zolbase::CKYGuard;
using zolbase::KYLogPrintf;

EventLoop::EventLoop()
    : thread_id_(std::this_thread::get_id()),
      core_(std::make_unique<EventDrivenSelect>(), [this] { OnRegistrationChanged(); }) {
  AdvanceStatus(kInitializing);
  watcher_ =
      std::make_unique<PipeEventWatcher>(&core_, [this](int, uint32_t) { DoPendingFunctors(); });
  if (!watcher_->DoInit()) {
    KYLogPrintf(kNetComTag, "\n\nPipeEventWatcher init failed.\n\n");
    watcher_.reset();
  }
  AdvanceStatus(kInitialized);
}

EventLoop::~EventLoop() { ReleaseWork(); }

void EventLoop::Run() {
  if (IsStopped()) return;
  AdvanceStatus(kStarting);
  thread_id_ = std::this_thread::get_id();
  if (!watcher_ || !watcher_->Watch()) {
    KYLogPrintf(kNetComTag, "PipeEventWatcher init failed.");
    PollPendingFunctors();
  }
  AdvanceStatus(kRunning);

  core_.Run();

  ReleaseWork();
  KYLogPrintf(kNetComTag, "EventLoop stopped, tid=%u\n", zolbase::CKYThread::GetCurrentThreadID());
  AdvanceStatus(kStopped);
}

void EventLoop::Stop() {
  AdvanceStatus(kStopping);
  QueueInLoop([this] { StopInLoop(); });
}

InvokeTimerPtr EventLoop::RunAfter(double delay_ms, Functor functor) {
  return StartTimer(delay_ms, std::move(functor), /*periodic=*/false);
}

InvokeTimerPtr EventLoop::RunEvery(double interval_ms, Functor functor) {
  return StartTimer(interval_ms, std::move(functor), /*periodic=*/true);
}

InvokeTimerPtr EventLoop::StartTimer(double ms, Functor functor, bool periodic) {
  auto timer =
      InvokeTimer::Create(this, InvokeTimer::ToNanoseconds(ms), std::move(functor), periodic);
  timer->Start();
  return timer;
}

void EventLoop::RunInLoop(Functor functor) {
  if (IsRunning() && IsInLoopThread()) {
    functor();
  } else {
    QueueInLoop(std::move(functor));
  }
}

void EventLoop::QueueInLoop(Functor functor) {
  CKYGuard guard(mutex_);
  if (closed_) return;
  pending_.push_back(std::move(functor));
  WakeLocked();
}

// The wait in progress was built without this change, and may last until a far deadline.
void EventLoop::OnRegistrationChanged() {
  if (IsInLoopThread()) return;
  CKYGuard guard(mutex_);
  WakeLocked();
}

void EventLoop::WakeLocked() {
  if (watcher_ && !std::exchange(notified_, true)) watcher_->Notify();
}

// Not an InvokeTimer: starting one may itself need the queue.
void EventLoop::PollPendingFunctors() {
  const auto poll = [this](int, uint32_t) {
    DoPendingFunctors();
    PollPendingFunctors();
  };
  TimerEventWatcher::Arm(&core_, kUnwakeablePollNs, poll);
}

void EventLoop::DoPendingFunctors() {
  while (RunPendingBatch() && draining_) {
  }
}

bool EventLoop::RunPendingBatch() {
  std::vector<Functor> batch;
  {
    CKYGuard guard(mutex_);
    notified_ = false;
    batch.swap(pending_);
  }
  for (const Functor& functor : batch) ContainedCall(functor);
  return !batch.empty();
}

// DoPendingFunctors, which called this, does the draining, so the order of queueing is kept.
void EventLoop::StopInLoop() {
  draining_ = true;
  core_.Quit();
}

// What is released here may post, cancel or unregister from its destructor, so no lock is held.
void EventLoop::ReleaseWork() {
  std::unique_ptr<PipeEventWatcher> watcher;
  std::vector<Functor> never_run;
  {
    CKYGuard guard(mutex_);
    closed_ = true;
    watcher.swap(watcher_);
    never_run.swap(pending_);
  }
  core_.Close();
}

}  // namespace zolcloud
