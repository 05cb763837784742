#include "signalling/nat_check_message.h"

#include "udp/message_head.h"

namespace zolcloud {
namespace {

constexpr size_t kFirstProbeBodySize = 44;
constexpr size_t kSecondProbeBodySize = 28;

// Offsets in the body.
constexpr size_t kConnectionIdAt = 0;
constexpr size_t kSubTypeAt = 4;
constexpr size_t kPublicIpAt = 8;
constexpr size_t kPublicPortAt = 24;
constexpr size_t kServerPortAt = 26;
constexpr size_t kServerIpAt = 28;

bool IsNatCheck(const AppDatagram& datagram) {
  const auto phase = static_cast<NatPhase>(datagram.head.command);
  return (phase == NatPhase::kFirst || phase == NatPhase::kSecond) &&
         datagram.datagram_head.packet_flag == UdpDatagramHead::kPacketFlag &&
         !datagram.datagram_head.Has(UdpDatagramHead::kRut) &&
         datagram.head.flag == MessageHead::kFlag;
}

}  // namespace

Bytes EncodeNatProbe(NatPhase phase, uint32_t connection_id) {
  MessageHead head;
  head.command = static_cast<uint32_t>(phase);
  Bytes body(phase == NatPhase::kFirst ? kFirstProbeBodySize : kSecondProbeBodySize);
  StoreLe32(&body[kConnectionIdAt], connection_id);
  return EncodeAppDatagram(head, body);
}

std::optional<NatReply> DecodeNatReply(ByteView datagram) {
  const auto message = DecodeAppDatagram(datagram);
  if (!message || !IsNatCheck(*message) || message->body.size() < kPublicIpAt) return std::nullopt;

  const ByteView body = message->body;
  NatReply reply;
  reply.phase = static_cast<NatPhase>(message->head.command);
  reply.connection_id = LoadLe32(body.data() + kConnectionIdAt);
  reply.sub_type = LoadLe32(body.data() + kSubTypeAt);
  const bool first = reply.phase == NatPhase::kFirst;
  if (first && reply.sub_type != 1) return reply;

  if (body.size() < (first ? kServerIpAt : kServerPortAt)) return std::nullopt;
  reply.public_ip = body.TextField(kPublicIpAt, kPublicPortAt - kPublicIpAt);
  reply.public_port = LoadLe16(body.data() + kPublicPortAt);
  if (first) {
    reply.server_port = LoadLe16(body.data() + kServerPortAt);
    reply.server_ip = body.TextField(kServerIpAt, body.size());
  }
  return reply;
}

}  // namespace zolcloud
