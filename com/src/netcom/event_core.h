#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "netcom/netio_event.h"

namespace zolcloud {

class IEventDriven;

// Where the objects of a loop register their events. Owned by the loop.
//
// A registration is one-shot: it is withdrawn before its handler runs, and the owner adds it again
// for the next report. A hang-up, a reset or a refused connect is reported as readable or writable,
// so bytes that came first can be read and the failing call names the cause.
class EventCore {
 public:
  // `on_change` is called, on the caller's thread, after a socket was added or removed.
  EventCore(std::unique_ptr<IEventDriven> driver, std::function<void()> on_change);
  ~EventCore();

  // Sockets: any thread. An event without a socket is a timer, armed on the loop's thread when a
  // time-out is given. -1 when the port id is 0. A stopped loop registers nothing.
  int EventAdd(const NetioEventPtr& event, const int64_t* timeout_ns = nullptr);
  // Any thread. A report already under way in this iteration may still reach the handler.
  int EventDel(const NetioEventPtr& event);

  // Dispatches on the calling thread until Quit, and finishes that iteration.
  void Run();
  void Quit() { running_ = false; }
  // Releases every registration and timer, and keeps no new ones.
  void Close();

 private:
  const std::unique_ptr<IEventDriven> driver_;
  const std::function<void()> on_change_;
  std::atomic<bool> running_{false};
};

}  // namespace zolcloud
