#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "rbudp/udp_datagram_head.h"
#include "toolkit/bytes.h"

namespace zolcloud {

// The 40 bytes that begin every message to or from a peer: NAT checks and path tests, where they
// follow the datagram head, and the packets of a link. Little-endian on the wire.
struct MessageHead {
  static constexpr size_t kSize = 40;
  static constexpr uint32_t kFlag = 0xFFFFFFFF;

  uint32_t flag = kFlag;
  uint32_t size = 0;      // of the message, this head included
  uint16_t nonce = 0;     // path tests only
  uint16_t response = 0;  // not 0: an answer
  uint32_t command = 0;
  uint32_t sequence = 0;  // link data only
  uint32_t stamp = 0;     // path tests: a counter; keepalives: the time
  uint32_t result = 0;    // in an answer, 0 is success
};

// Writes MessageHead::kSize bytes, the version and the body's length among them.
void EncodeMessageHead(const MessageHead& head, uint8_t* out);
// Nothing for fewer bytes than a head. No field is checked.
std::optional<MessageHead> DecodeMessageHead(ByteView message);

// The head's first words, by which a stream is cut into messages.
struct MessageFrame {
  static constexpr size_t kSize = 16;

  uint32_t flag;
  uint32_t size;
};
std::optional<MessageFrame> DecodeMessageFrame(ByteView stream);

// An application datagram is the datagram head, the message head and a body.
struct AppDatagram {
  static constexpr size_t kBodyOffset = UdpDatagramHead::kSize + MessageHead::kSize;

  UdpDatagramHead datagram_head;
  MessageHead head;
  ByteView body;  // the rest of the datagram, whatever size the heads claim
};

// Fills in the sizes of both heads.
Bytes EncodeAppDatagram(MessageHead head, ByteView body);
// Nothing for a datagram shorter than its heads. No field is checked.
std::optional<AppDatagram> DecodeAppDatagram(ByteView datagram);
// A copy of a datagram that decodes, with the response flag set and every other byte as it was.
Bytes EchoAppDatagram(ByteView datagram);

}  // namespace zolcloud
