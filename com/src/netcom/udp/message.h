#pragma once

#include <boost/shared_ptr.hpp>
#include <cstddef>
#include <functional>

#include "netcom/buffer.h"
#include "platform/socket_address.h"
#include "platform/socket_types.h"

namespace zolcloud {

class EventLoop;

namespace udp {

// One received datagram, or one message that a connection has put together from several.
class Message : public Buffer {
 public:
  Message(platform::Socket socket, size_t capacity) : Buffer(capacity), socket_(socket) {}

  // The socket that the bytes arrived on.
  platform::Socket socket() const { return socket_; }
  // As the socket names it, so an IPv4 sender is IPv4-mapped on an IPv6 socket. All zero in a
  // connection's message.
  const platform::SocketAddress& sender() const { return sender_; }
  void set_sender(const platform::SocketAddress& sender) { sender_ = sender; }

 private:
  platform::SocketAddress sender_;
  const platform::Socket socket_;
};

using MessagePtr = boost::shared_ptr<Message>;
using MessageHandler = std::function<void(EventLoop* loop, const MessagePtr& message)>;

}  // namespace udp
}  // namespace zolcloud
