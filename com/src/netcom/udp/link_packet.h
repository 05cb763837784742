#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

#include "toolkit/bytes.h"
#include "udp/message_head.h"

// The packets that carry several byte streams, the links, over one conversation with a device.
namespace zolcloud {

inline constexpr uint32_t ZOL_D_SMP_COM_PACKET_FLAG = MessageHead::kFlag;

// The length of a data packet's head: what a sender keeps free in front of its payload.
inline constexpr size_t LinkDataHeadLen = 56;

enum class LinkCommand : uint32_t {
  kConnect = 0x120101,
  kDisconnect = 0x120102,
  kData = 0x120103,
};

// A message head, whose command is a LinkCommand, and the two ends' ids of the link.
struct LinkHead : MessageHead {
  uint32_t destination_id = 0;
  uint32_t source_id = 0;
};

struct LinkPacket {
  LinkHead head;
  uint32_t device_link_id = 0;  // connect only: the id that the device gave the link
  ByteView payload;             // data only: a part of the decoded bytes
};

// The four bits that name the channel in a connect packet. Channel 0 over TLS has its own number.
uint8_t WireChannel(uint8_t channel, uint8_t tls);

Bytes EncodeLinkConnect(uint32_t link_id, uint8_t wire_channel);
Bytes EncodeLinkDisconnect(uint32_t peer_link_id, uint32_t link_id);
// Writes the LinkDataHeadLen bytes at `out`, for a payload that follows them.
void EncodeLinkDataHead(uint32_t peer_link_id, uint32_t link_id, uint32_t sequence,
                        size_t payload_size, uint8_t* out);

// Nothing for an unknown command, or a packet that is too short for its command's fields.
std::optional<LinkPacket> DecodeLinkPacket(ByteView packet);

// Cuts a byte stream into link packets. One thread at a time.
class LinkStream {
 public:
  static constexpr size_t kMaxPacketSize = 20 * 1024 * 1024 - 1;

  enum class Result { kOk, kWrongFlag, kZeroSize, kTooLarge };

  // Gives each packet that `bytes` complete to the handler, whose view lasts for the call. After
  // a failure nothing is kept, and the next bytes are taken for the start of a packet.
  Result Feed(ByteView bytes, const std::function<void(ByteView packet)>& handler);
  // Whether a packet has begun and not yet ended.
  bool HasIncomplete() const { return !incomplete_.empty(); }

 private:
  Bytes incomplete_;
};

}  // namespace zolcloud
