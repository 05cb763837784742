#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/readiness.h"
#include "platform/socket.h"
#include "toolkit/bytes.h"

namespace zolcloud {

inline platform::SocketAddress Loopback(uint16_t port) {
  return *platform::SocketAddress::FromLiteral("127.0.0.1", port);
}

// A UDP socket on a free IPv4 loopback port, for a test that plays the peer.
class LoopbackSocket {
 public:
  static constexpr int kPatienceMillis = 30000;

  LoopbackSocket() {
    // Lets a burst wait in the socket while the test's thread does something else, where a small
    // buffer would drop datagrams.
    platform::SetReceiveBufferSize(socket_, 4 << 20);
    platform::Bind(socket_, Loopback(0));
  }
  LoopbackSocket(const LoopbackSocket&) = delete;
  LoopbackSocket& operator=(const LoopbackSocket&) = delete;
  ~LoopbackSocket() { platform::CloseSocket(socket_); }

  platform::Socket get() const { return socket_; }
  platform::SocketAddress address() const { return *platform::LocalAddress(socket_); }
  std::string text() const { return address().HostAndPort(); }

  void SendTo(uint16_t port, ByteView datagram) const {
    platform::SendTo(socket_, datagram.data(), datagram.size(), Loopback(port));
  }

  std::optional<Bytes> Receive(int wait_ms = kPatienceMillis) const {
    // A time out and a failure both give nullopt, while an empty datagram gives empty Bytes.
    if (platform::WaitFor(socket_, platform::kReadable, wait_ms) <= 0) return std::nullopt;
    uint8_t buffer[2048];
    const int size = platform::ReceiveFrom(socket_, buffer, sizeof buffer, nullptr);
    if (size < 0) return std::nullopt;
    return Bytes(buffer, buffer + size);
  }

 private:
  const platform::Socket socket_ = platform::OpenSocket(AF_INET, SOCK_DGRAM);
};

}  // namespace zolcloud
