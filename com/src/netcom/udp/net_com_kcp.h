#pragma once

#include <atomic>
#include <boost/shared_ptr.hpp>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/socket_address.h"
#include "platform/socket_types.h"
#include "rbudp/udp_datagram_head.h"
#include "toolkit/bytes.h"
#include "udp/kcp_server.h"
#include "udp/transport_conn.h"

namespace zolcloud {

// Holds the KCP server for all who use the UDP port. They share the holder, and may keep and call
// it after Shutdown, when nothing is sent any more. Any thread.
class NetComKcp {
 public:
  // With a new server, which is not yet started.
  NetComKcp();

  kcp::KcpServer& server() const { return *server_; }

  // Sets the stop flag and ends the server's threads. The owner calls it, on none of those threads,
  // before it lets go: only then may the last reference be dropped on any thread.
  void Shutdown();
  bool stopped() const { return stopped_; }

  // Makes a KCP connection for link kind 1 and a reliable-UDP one for any other, and gives it to
  // the server. `prepare` applies the protocol's settings first, while no other thread can use it.
  kcp::IKcpConnPtr CreateConn(platform::Socket socket, uint32_t conv, int mode,
                              const std::function<void(kcp::IKcpConn&)>& prepare = nullptr);
  // See KcpServer::UpdateConv. Only reliable UDP is found by address: a KCP datagram names its
  // conversation, and one registered here would take the datagrams of a reliable-UDP one.
  void UpdateConv(const kcp::IKcpConn& conn, const std::string& address) {
    if (conn.GetType() != UdpDatagramHead::kLinkKindKcp)
      server_->UpdateConv(conn.GetConv(), address);
  }

  // The address under which the server's socket reaches a peer; see udp::ResolvePeer.
  std::optional<platform::SocketAddress> Resolve(const std::string& host, uint16_t port) const;

  // Sends an application datagram, head included, to a resolved address or a message's sender.
  // `next` asks for the next relay socket; there is one port, so every datagram leaves from the
  // first. An empty datagram, or an address that is neither IPv4 nor IPv6, counts as sent.
  bool SendTo(bool next, const platform::SocketAddress& to, ByteView datagram) const;

  // Writes the datagram head of a KCP datagram of `size` bytes in all.
  static void FillHead(uint32_t conv, uint8_t* datagram, size_t size);

 private:
  const kcp::KcpServerPtr server_;
  std::atomic<bool> stopped_{false};
};

using NetComKcpPtr = boost::shared_ptr<NetComKcp>;

}  // namespace zolcloud
