#include "udp/net_com_kcp.h"

#include <boost/make_shared.hpp>

#include "rbudp/udp_datagram_head.h"
#include "udp/kcp_conn.h"
#include "udp/rb_udp_conn.h"
#include "udp/udp_peer.h"

namespace zolcloud {

NetComKcp::NetComKcp() : server_(boost::make_shared<kcp::KcpServer>()) {}

void NetComKcp::Shutdown() {
  stopped_ = true;
  server_->Shutdown();
}

kcp::IKcpConnPtr NetComKcp::CreateConn(platform::Socket socket, uint32_t conv, int mode,
                                       const std::function<void(kcp::IKcpConn&)>& prepare) {
  kcp::IKcpConnPtr conn;
  if (mode == UdpDatagramHead::kLinkKindKcp) {
    conn = boost::make_shared<kcp::KcpConn>();
  } else {
    conn = boost::make_shared<RbUdpConn>();
  }
  conn->Init(conv, socket);
  conn->SetLoop(server_->loop());
  conn->SetHeadCallback([conv](uint8_t* datagram, size_t size) { FillHead(conv, datagram, size); });
  conn->SetHeadLen(UdpDatagramHead::kSize);
  if (prepare) prepare(*conn);
  server_->InsertKcpConn(conn);
  return conn;
}

std::optional<platform::SocketAddress> NetComKcp::Resolve(const std::string& host,
                                                          uint16_t port) const {
  return udp::ResolvePeer(host, std::to_string(port), server_->family());
}

bool NetComKcp::SendTo(bool /*next*/, const platform::SocketAddress& to, ByteView datagram) const {
  return datagram.empty() || !to.IsIp() || server_->SendTo(to, datagram);
}

void NetComKcp::FillHead(uint32_t conv, uint8_t* datagram, size_t size) {
  UdpDatagramHead head;
  head.sender_id = conv;
  head.flags = UdpDatagramHead::kRut | UdpDatagramHead::kLinkKindKcp;
  head.packet_size = static_cast<uint16_t>(size);
  EncodeUdpDatagramHead(head, datagram);
}

}  // namespace zolcloud
