#include "netcom/netio_event.h"

#include <boost/make_shared.hpp>

namespace zolcloud {

using zolbase::CKYGuard;

void INetioEvent::SetPortId(uint32_t port_id) {
  CKYGuard guard(mutex_);
  port_id_ = port_id;
}

uint32_t INetioEvent::GetPortId() const {
  CKYGuard guard(mutex_);
  return port_id_;
}

void INetioEvent::Set(uint32_t mask, EventHandler handler) {
  Replace(std::nullopt, mask, std::move(handler));
}

void INetioEvent::Set(int fd, uint32_t mask, EventHandler handler) {
  Replace(fd, mask, std::move(handler));
}

void INetioEvent::Replace(std::optional<int> fd, uint32_t mask, EventHandler handler) {
  // Outlives the guard: the old handler may hold the last reference to this event's owner.
  boost::shared_ptr<const EventHandler> swapped;
  if (handler) swapped = boost::make_shared<const EventHandler>(std::move(handler));
  CKYGuard guard(mutex_);
  fd_ = fd.value_or(fd_);
  mask_ = mask;
  handler_.swap(swapped);
}

int INetioEvent::GetSocketFd() const {
  CKYGuard guard(mutex_);
  return fd_;
}

uint32_t INetioEvent::GetMask() const {
  CKYGuard guard(mutex_);
  return mask_;
}

boost::shared_ptr<const EventHandler> INetioEvent::GetHandler() const {
  CKYGuard guard(mutex_);
  return handler_;
}

int INetioEvent::WatchedSocket() const {
  CKYGuard guard(mutex_);
  return mask_ != kNoEvent && IsSocket(fd_) ? fd_ : kNoSocket;
}

}  // namespace zolcloud
