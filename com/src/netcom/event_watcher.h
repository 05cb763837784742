#pragma once

#include <cstdint>

#include "netcom/event_core.h"
#include "netcom/netio_event.h"
#include "platform/socket_types.h"

namespace zolcloud {

// One event on one loop, whose core outlives the watcher. The loop's thread only.
class EventWatcher {
 public:
  EventWatcher(const EventWatcher&) = delete;
  EventWatcher& operator=(const EventWatcher&) = delete;
  virtual ~EventWatcher() { Detach(); }

  // Sets the event up. False when that cannot be done.
  virtual bool DoInit() = 0;
  virtual void DoClose() {}

  // Registers the event for one report.
  bool Watch();
  // Withdraws the registration for good.
  void Detach();

 protected:
  EventWatcher(EventCore* core, EventHandler handler, int64_t delay_ns = 0);

  NetioEventPtr event_;
  const EventHandler handler_;

 private:
  EventCore* const core_;
  const int64_t delay_ns_;
  bool attached_ = false;
};

// The channel through which other threads wake a loop: the handler runs after each Notify.
class PipeEventWatcher : public EventWatcher {
 public:
  PipeEventWatcher(EventCore* core, EventHandler handler);
  ~PipeEventWatcher() override;

  // Makes the socket pair and registers its read end.
  bool DoInit() override;
  void DoClose() final;

  // Any thread, between DoInit and DoClose. Never blocks.
  void Notify();

 private:
  void HandlerFn(int fd, uint32_t events);

  platform::Socket write_end_ = platform::kInvalidSocket;
  platform::Socket read_end_ = platform::kInvalidSocket;
};

// Each Watch arms one call of the handler after the delay. The driver keeps a copy of the handler,
// so an armed wait does not need the watcher, and cannot be withdrawn through it.
class TimerEventWatcher : public EventWatcher {
 public:
  TimerEventWatcher(EventCore* core, EventHandler handler, int64_t delay_ns);

  // Arms one wait through a watcher of its own.
  static void Arm(EventCore* core, int64_t delay_ns, EventHandler handler);

  bool DoInit() override;
};

}  // namespace zolcloud
