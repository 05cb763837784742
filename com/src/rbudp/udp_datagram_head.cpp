#include "rbudp/udp_datagram_head.h"

namespace zolcloud {
namespace {

enum Offset : size_t {
  kPacketFlagAt = 0,
  kReceiverIdAt = 4,
  kSenderIdAt = 8,
  kSequenceAt = 12,
  kAcknowledgementAt = 16,
  kFlagsAt = 20,
  kWindowAt = 22,
  kChecksumAt = 24,
  kPacketSizeAt = 26,
};

uint32_t AddHalves(uint32_t value) { return (value & 0xFFFF) + (value >> 16); }

}  // namespace

void EncodeUdpDatagramHead(const UdpDatagramHead& head, uint8_t* out) {
  StoreLe32(out + kPacketFlagAt, head.packet_flag);
  StoreLe32(out + kReceiverIdAt, head.receiver_id);
  StoreLe32(out + kSenderIdAt, head.sender_id);
  StoreLe32(out + kSequenceAt, head.sequence);
  StoreLe32(out + kAcknowledgementAt, head.acknowledgement);
  StoreLe16(out + kFlagsAt, head.flags);
  StoreLe16(out + kWindowAt, head.window);
  StoreLe16(out + kChecksumAt, head.checksum);
  StoreLe16(out + kPacketSizeAt, head.packet_size);
}

std::optional<UdpDatagramHead> DecodeUdpDatagramHead(ByteView datagram) {
  if (datagram.size() < UdpDatagramHead::kSize) return std::nullopt;
  const uint8_t* in = datagram.data();
  UdpDatagramHead head;
  head.packet_flag = LoadLe32(in + kPacketFlagAt);
  head.receiver_id = LoadLe32(in + kReceiverIdAt);
  head.sender_id = LoadLe32(in + kSenderIdAt);
  head.sequence = LoadLe32(in + kSequenceAt);
  head.acknowledgement = LoadLe32(in + kAcknowledgementAt);
  head.flags = LoadLe16(in + kFlagsAt);
  head.window = LoadLe16(in + kWindowAt);
  head.checksum = LoadLe16(in + kChecksumAt);
  head.packet_size = LoadLe16(in + kPacketSizeAt);
  return head;
}

uint16_t ZOL_F_SYS_CheckSum(const UdpDatagramHead& head) {
  uint32_t sum = uint32_t{head.flags} + head.window + head.packet_size;
  for (const uint32_t field :
       {head.packet_flag, head.receiver_id, head.sender_id, head.sequence, head.acknowledgement}) {
    sum += AddHalves(field);
  }
  return static_cast<uint16_t>(~AddHalves(AddHalves(sum)));
}

}  // namespace zolcloud
