/*
 * Routes registrations to the driver: events with a socket go to its socket table and are followed
 * by on_change_, the others become timers. Run then dispatches until the flag falls.
 */
#include "netcom/event_core.h"

#include "netcom/event_driven.h"
#include "toolkit/kylog.h"
#include "toolkit/log_tags.h"

namespace zolcloud {

EventCore::EventCore(std::unique_ptr<IEventDriven> driver, std::function<void()> on_change)
    : driver_(std::move(driver)), on_change_(std::move(on_change)) {}

EventCore::~EventCore() = default;

int EventCore::EventAdd(const NetioEventPtr& event, const int64_t* timeout_ns) {
  if (event->GetPortId() == 0) {
    zolbase::KYLogPrintf(kNetComTag, "EventCore::EventAdd fail : portid is not set!");
    return -1;
  }
  if (!INetioEvent::IsSocket(event->GetSocketFd())) {
    if (!timeout_ns) return 0;
    // An event without a handler still queues a timer, with an empty function that the driver
    // skips when it fires.
    const auto handler = event->GetHandler();
    return driver_->AddTimer(*timeout_ns, handler ? *handler : nullptr);
  }
  const int result = driver_->SetEvents(event);
  on_change_();
  return result;
}

int EventCore::EventDel(const NetioEventPtr& event) {
  const int result = driver_->DelEvents(event);
  on_change_();
  return result;
}

void EventCore::Run() {
  // Set here, so a Quit counts only after Run has begun.
  running_ = true;
  while (running_) driver_->Dispatch();
}

void EventCore::Close() { driver_->Close(); }

}  // namespace zolcloud
