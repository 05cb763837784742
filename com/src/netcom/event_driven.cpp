/*
 * Keeps timers in a map ordered by deadline, whose first entry bounds the wait and is the next to
 * fire. Handlers are taken out under the lock and called after it is dropped, so they can add
 * timers themselves.
 */
#include "netcom/event_driven.h"

#include <algorithm>
#include <utility>

#include "netcom/contained_call.h"
#include "platform/clock.h"

namespace zolcloud {
namespace {

constexpr int64_t kNanosPerMilli = 1'000'000;
constexpr int64_t kMillisPerSecond = 1000;

int64_t NowMillis() { return static_cast<int64_t>(platform::MonotonicMillis()); }

void Fire(const EventHandler& handler) {
  if (handler) ContainedCall(handler, INetioEvent::kNoSocket, kNoEvent);
}

}  // namespace

using zolbase::CKYGuard;

int IEventDriven::SetTimeout(const int64_t* timeout_ns) {
  if (!timeout_ns) return -1;
  // Division truncates: 2.5 s becomes 2, and 1.9 s becomes 1, which is ignored.
  const int64_t seconds = *timeout_ns / kNanosPerMilli / kMillisPerSecond;
  CKYGuard guard(mutex_);
  if (seconds > 1) default_wait_s_ = seconds;
  return 0;
}

int IEventDriven::AddTimer(int64_t delay_ns, EventHandler handler) {
  const int64_t deadline = NowMillis() + delay_ns / kNanosPerMilli;
  CKYGuard guard(mutex_);
  // The hint at lower_bound places the new timer before those with an equal deadline.
  if (!closed_) timers_.emplace_hint(timers_.lower_bound(deadline), deadline, std::move(handler));
  return 0;
}

void IEventDriven::Close() {
  // Declared before the guard, so it is destroyed after the unlock, and the handlers with it.
  TimerQueue released;
  CKYGuard guard(mutex_);
  closed_ = true;
  released.swap(timers_);
}

int64_t IEventDriven::WaitMillis() {
  CKYGuard guard(mutex_);
  if (timers_.empty()) return default_wait_s_ * kMillisPerSecond;
  return std::max<int64_t>(timers_.begin()->first - NowMillis(), 0);
}

void IEventDriven::RunExpiredTimers() {
  const int64_t now_ms = NowMillis();
  // Deadlines mean nothing on a clock that went back: firing early beats never firing.
  if (now_ms < last_pass_ms_) {
    for (const auto& [deadline, handler] : TakeTimers()) Fire(handler);
  }
  while (const auto timer = TakeDueTimer(now_ms)) Fire(timer.mapped());
  last_pass_ms_ = now_ms;
}

IEventDriven::TimerQueue IEventDriven::TakeTimers() {
  CKYGuard guard(mutex_);
  return std::exchange(timers_, {});
}

IEventDriven::TimerQueue::node_type IEventDriven::TakeDueTimer(int64_t now_ms) {
  CKYGuard guard(mutex_);
  if (timers_.empty() || timers_.begin()->first > now_ms) return {};
  // Extracting the node hands the handler over without copying it.
  return timers_.extract(timers_.begin());
}

}  // namespace zolcloud
