#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "toolkit/bytes.h"

namespace zolcloud {

// The head of every datagram on our UDP port. It tells KCP, reliable-UDP and application datagrams
// apart, and for reliable UDP it is the whole protocol header. Little-endian on the wire.
struct UdpDatagramHead {
  static constexpr size_t kSize = 28;
  static constexpr uint32_t kPacketFlag = 0xFFABEFC1;

  // The bits of `flags`.
  static constexpr uint16_t kLinkKindMask = 0x000F;
  static constexpr uint16_t kUnreliable = 0x0010;  // outside the byte stream
  static constexpr uint16_t kOption = 0x0020;      // taken from a SYN, echoed in control packets
  static constexpr uint16_t kRut = 0x0100;         // a transport datagram, not an application's
  static constexpr uint16_t kHeartbeat = 0x0400;
  static constexpr uint16_t kAck = 0x0800;
  static constexpr uint16_t kData = 0x1000;
  static constexpr uint16_t kRst = 0x2000;
  static constexpr uint16_t kSyn = 0x4000;
  static constexpr uint16_t kFin = 0x8000;

  // Link kinds. A receiver takes every kind other than KCP for reliable UDP.
  static constexpr int kLinkKindRbUdp = 0;
  static constexpr int kLinkKindKcp = 1;

  uint32_t packet_flag = kPacketFlag;
  uint32_t receiver_id = 0;      // the receiver's logic connection; 0 in a connection request
  uint32_t sender_id = 0;        // the sender's logic connection; for KCP the conv
  uint32_t sequence = 0;         // of the first payload byte
  uint32_t acknowledgement = 0;  // the next byte expected from the peer
  uint16_t flags = 0;
  uint16_t window = 0;
  uint16_t checksum = 0;     // reliable UDP only; covers the head and never the payload
  uint16_t packet_size = 0;  // of the whole datagram

  // Whether all of the given flag bits are set.
  bool Has(uint16_t bits) const { return (flags & bits) == bits; }
  int LinkKind() const { return flags & kLinkKindMask; }
};

// Writes the fields as they are to the UdpDatagramHead::kSize bytes at `out`.
void EncodeUdpDatagramHead(const UdpDatagramHead& head, uint8_t* out);

// Nothing for a datagram that is shorter than a head. No field is checked: which of them count
// depends on the kind of datagram.
std::optional<UdpDatagramHead> DecodeUdpDatagramHead(ByteView datagram);

// The Internet checksum (RFC 1071) of the encoded head, its checksum field taken as 0.
uint16_t ZOL_F_SYS_CheckSum(const UdpDatagramHead& head);

}  // namespace zolcloud
