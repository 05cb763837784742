#include "netcom/event_watcher.h"

#include <atomic>
#include <boost/make_shared.hpp>
#include <utility>

#include "platform/console.h"
#include "platform/socket.h"
#include "toolkit/format.h"
#include "toolkit/kylog.h"
#include "toolkit/log_tags.h"

namespace zolcloud {
namespace {

// Timers are not keyed by port id; it only has to be set.
constexpr uint32_t kTimerPortId = 0x01000001;
constexpr uint32_t kFirstWakeUpId = 30;
constexpr uint32_t kLastWakeUpId = 1500;
constexpr size_t kWakeUpReadSize = 128;

// A loop has one wake-up watcher and ids count within a loop, so the counter may simply go round.
uint32_t NextWakeUpId() {
  static std::atomic<uint32_t> taken{0};
  return kFirstWakeUpId + taken++ % (kLastWakeUpId - kFirstWakeUpId + 1);
}

}  // namespace

EventWatcher::EventWatcher(EventCore* core, EventHandler handler, int64_t delay_ns)
    : event_(boost::make_shared<INetioEvent>()),
      handler_(std::move(handler)),
      core_(core),
      delay_ns_(delay_ns) {}

bool EventWatcher::Watch() {
  attached_ = event_ && core_->EventAdd(event_, &delay_ns_) == 0;
  return attached_;
}

void EventWatcher::Detach() {
  if (std::exchange(attached_, false)) core_->EventDel(event_);
  event_.reset();
}

PipeEventWatcher::PipeEventWatcher(EventCore* core, EventHandler handler)
    : EventWatcher(core, std::move(handler)) {}

PipeEventWatcher::~PipeEventWatcher() {
  Detach();
  DoClose();
}

bool PipeEventWatcher::DoInit() {
  event_->SetPortId(NextWakeUpId());
  const auto pair = platform::OpenSocketPair();
  if (!pair) {
    const int error = platform::LastError();
    platform::WriteStandardOutput(zolbase::Format("create socketpair ERROR errno=%d %s\n", error,
                                                  platform::ErrorText(error).c_str()));
    return false;
  }
  write_end_ = (*pair)[0];
  read_end_ = (*pair)[1];
  event_->Set(read_end_, kReadEvent, [this](int fd, uint32_t events) { HandlerFn(fd, events); });
  zolbase::KYLogPrintf(kNetComTag, "PipeEventWatcher::DoInit() GetPortId == %x,GetSocketFd == %d",
                       event_->GetPortId(), read_end_);
  return Watch();
}

void PipeEventWatcher::DoClose() {
  platform::CloseSocket(std::exchange(write_end_, platform::kInvalidSocket));
  platform::CloseSocket(std::exchange(read_end_, platform::kInvalidSocket));
}

void PipeEventWatcher::Notify() {
  const uint8_t byte = 0;
  if (write_end_ != platform::kInvalidSocket) platform::Send(write_end_, &byte, 1);
}

void PipeEventWatcher::HandlerFn(int fd, uint32_t events) {
  uint8_t bytes[kWakeUpReadSize];
  const int received = platform::Receive(read_end_, bytes, sizeof bytes);
  if (received > 0) handler_(fd, events);
  // A broken pair would be reported without end.
  if (received > 0 || received == platform::kIoWouldBlock) Watch();
}

TimerEventWatcher::TimerEventWatcher(EventCore* core, EventHandler handler, int64_t delay_ns)
    : EventWatcher(core, std::move(handler), delay_ns) {}

void TimerEventWatcher::Arm(EventCore* core, int64_t delay_ns, EventHandler handler) {
  TimerEventWatcher watcher(core, std::move(handler), delay_ns);
  if (watcher.DoInit()) watcher.Watch();
}

bool TimerEventWatcher::DoInit() {
  event_->SetPortId(kTimerPortId);
  event_->Set(INetioEvent::kNoSocket, kNoEvent, handler_);
  return true;
}

}  // namespace zolcloud
