#include <algorithm>
#include <array>

#include "rbudp/rb_udp_internal.h"

namespace zolcloud {
namespace {

using Head = UdpDatagramHead;

constexpr int kMaxProbeSize = 65507;
constexpr uint8_t kProbeFiller = 0xBB;

constexpr char kNoCallback[] = "pSendCallback is NULL.";
constexpr char kNotSent[] = "ZOL_F_RB_UDP_PR_SendRbUdpData fail.";

std::array<uint8_t, Head::kSize> SealBareHead(const Head& head) {
  std::array<uint8_t, Head::kSize> datagram;
  SealRbUdpDatagram(head, datagram.data(), datagram.size());
  return datagram;
}

int SendBareHead(const char* function, RbUdpModule& module, LogicConn& conn, uint16_t flags,
                 RbUdpSendKind kind) {
  const auto datagram = SealBareHead(MakeRbUdpBareHead(conn, flags));
  if (ZOL_F_RB_UDP_PR_SendRbUdpData(module, conn, {datagram.data(), datagram.size()}, kind)) {
    return 1;
  }
  return RbUdpFail(function, kNotSent);
}

}  // namespace

// Control packets and heartbeats, unlike data and probes, carry the option bit and the window.
Head MakeRbUdpBareHead(const LogicConn& conn, uint16_t flags) {
  Head head = MakeRbUdpHead(conn, flags);
  if (conn.option) head.flags |= Head::kOption;
  if (head.Has(Head::kSyn)) head.sequence = 0;
  const size_t held = std::min<size_t>(conn.receive_buffer.size(), LogicConn::kReceiveWindow);
  head.window = static_cast<uint16_t>(std::min<size_t>(LogicConn::kReceiveWindow - held, 0xFFFF));
  return head;
}

UdpDatagramHead MakeRbUdpHead(const LogicConn& conn, uint16_t flags) {
  Head head;
  head.receiver_id = conn.peer_id;
  head.sender_id = conn.id;
  head.sequence = conn.next_sequence;
  head.acknowledgement = conn.next_expected;
  head.flags = Head::kRut | flags;
  return head;
}

void SealRbUdpDatagram(UdpDatagramHead head, uint8_t* datagram, size_t size) {
  head.packet_size = static_cast<uint16_t>(size);
  head.checksum = ZOL_F_SYS_CheckSum(head);
  EncodeUdpDatagramHead(head, datagram);
}

int ZOL_F_RB_UDP_PR_SendRbUdpData(RbUdpModule& module, LogicConn& conn, ByteView sealed_datagram,
                                  RbUdpSendKind kind) {
  if (!module.send) return RbUdpFail(__func__, kNoCallback);
  module.send(conn.peer, sealed_datagram, kind);
  ++conn.reliable.sent;
  return 1;
}

int ZOL_F_RB_UDP_PR_SendUdpData(RbUdpModule& module, const RbUdpPeer& peer,
                                const UdpDatagramHead& head) {
  if (!module.send) return RbUdpFail(__func__, kNoCallback);
  const auto datagram = SealBareHead(head);
  module.send(peer, {datagram.data(), datagram.size()}, RbUdpSendKind::kControl);
  return 1;
}

int ZOL_F_RB_UDP_SP_SendLogicProPacket(RbUdpModule& module, LogicConn& conn, uint16_t control) {
  return SendBareHead(__func__, module, conn, control, RbUdpSendKind::kControl);
}

int ZOL_F_RB_UDP_SP_SendBeartRequMsg(RbUdpModule& module, LogicConn& conn) {
  return SendBareHead(__func__, module, conn, Head::kHeartbeat, RbUdpSendKind::kHeartbeat);
}

int ZOL_F_RB_UDP_SP_SendBeartRespMsg(RbUdpModule& module, LogicConn& conn) {
  return SendBareHead(__func__, module, conn, Head::kHeartbeat | Head::kAck,
                      RbUdpSendKind::kHeartbeat);
}

int ZOL_F_RB_UDP_SP_TestMss_SendBeartRequMsg(RbUdpModule& module, LogicConn& conn, int size) {
  if (size < 0 || size > kMaxProbeSize) return 0;
  Bytes datagram(Head::kSize + size, kProbeFiller);
  SealRbUdpDatagram(MakeRbUdpHead(conn, Head::kHeartbeat), datagram.data(), datagram.size());
  if (ZOL_F_RB_UDP_PR_SendRbUdpData(module, conn, datagram, RbUdpSendKind::kHeartbeat)) return 1;
  return RbUdpFail(__func__, kNotSent);
}

int ZOL_F_RB_UDP_SP_SendAckPacket(RbUdpModule& module, const RbUdpPeer& peer, uint32_t receiver_id,
                                  uint32_t sender_id) {
  Head head;
  head.receiver_id = receiver_id;
  head.sender_id = sender_id;
  head.flags = Head::kRut | Head::kAck;
  return ZOL_F_RB_UDP_PR_SendUdpData(module, peer, head);
}

}  // namespace zolcloud
