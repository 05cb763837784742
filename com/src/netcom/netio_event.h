#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <functional>
#include <optional>

#include "toolkit/kymutex.h"

namespace zolcloud {

// Read and write are bits of an event's mask. A handler is told exactly one of the three, or
// kNoEvent by a timer.
constexpr uint32_t kNoEvent = 0;
constexpr uint32_t kReadEvent = 1;
constexpr uint32_t kWriteEvent = 2;
constexpr uint32_t kErrorEvent = 4;

using EventHandler = std::function<void(int fd, uint32_t events)>;

// The registration record of one socket or one timer, shared by its owner and the driver.
// Any thread. A handler may replace itself while it runs.
//
// A handler that holds its owner makes a cycle, which the owner breaks with Set(kNoEvent, nullptr).
class INetioEvent {
 public:
  static constexpr int kNoSocket = -1;
  static bool IsSocket(int fd) { return fd >= 1; }

  explicit INetioEvent(uint32_t port_id = 0) : port_id_(port_id) {}

  // The key of the registration, unique within a loop. 0 cannot be registered.
  void SetPortId(uint32_t port_id);
  uint32_t GetPortId() const;

  // A new mask takes effect with EventCore::EventAdd, except that kNoEvent by itself withdraws
  // the registrations.
  void Set(uint32_t mask, EventHandler handler);
  void Set(int fd, uint32_t mask, EventHandler handler);

  int GetSocketFd() const;
  uint32_t GetMask() const;
  // Null when there is none.
  boost::shared_ptr<const EventHandler> GetHandler() const;
  // kNoSocket when the event has no socket, or no interest in it.
  int WatchedSocket() const;

 private:
  void Replace(std::optional<int> fd, uint32_t mask, EventHandler handler);

  mutable zolbase::CKYMutex mutex_;  // guards the rest; a leaf
  uint32_t port_id_;
  int fd_ = kNoSocket;
  uint32_t mask_ = kNoEvent;
  boost::shared_ptr<const EventHandler> handler_;
};

using NetioEventPtr = boost::shared_ptr<INetioEvent>;

}  // namespace zolcloud
