#include "udp/link_packet.h"

#include <algorithm>

namespace zolcloud {
namespace {

constexpr size_t kDestinationAt = 40;
constexpr size_t kSourceAt = 44;
constexpr size_t kPayloadSizeAt = 48;
constexpr size_t kChannelAt = 64;
constexpr size_t kDeviceLinkIdAt = 72;

constexpr size_t kDisconnectSize = 48;
constexpr size_t kConnectSize = 76;

constexpr uint8_t kTlsChannel = 3;

void EncodeHead(LinkCommand command, uint32_t destination_id, uint32_t source_id, uint32_t sequence,
                size_t packet_size, uint8_t* out) {
  MessageHead head;
  head.size = static_cast<uint32_t>(packet_size);
  head.command = static_cast<uint32_t>(command);
  head.sequence = sequence;
  EncodeMessageHead(head, out);
  StoreLe32(out + kDestinationAt, destination_id);
  StoreLe32(out + kSourceAt, source_id);
}

// Takes the complete packets off the front of `bytes`.
LinkStream::Result TakePackets(ByteView& bytes, const std::function<void(ByteView)>& handler) {
  using Result = LinkStream::Result;
  while (const auto frame = DecodeMessageFrame(bytes)) {
    if (frame->flag != ZOL_D_SMP_COM_PACKET_FLAG) return Result::kWrongFlag;
    const size_t size = frame->size;
    if (size == 0) return Result::kZeroSize;
    if (size > bytes.size()) {
      return size > LinkStream::kMaxPacketSize ? Result::kTooLarge : Result::kOk;
    }
    handler(bytes.Sub(0, size));
    bytes = bytes.Sub(size);
  }
  return Result::kOk;
}

}  // namespace

uint8_t WireChannel(uint8_t channel, uint8_t tls) {
  return channel == 0 && tls == 1 ? kTlsChannel : channel & 0x0F;
}

Bytes EncodeLinkConnect(uint32_t link_id, uint8_t wire_channel) {
  Bytes packet(kConnectSize);
  // The device has no id for the link yet, and expects ours in the destination's place.
  EncodeHead(LinkCommand::kConnect, link_id, 0, 0, packet.size(), packet.data());
  packet[kChannelAt] = static_cast<uint8_t>(wire_channel << 4);
  return packet;
}

Bytes EncodeLinkDisconnect(uint32_t peer_link_id, uint32_t link_id) {
  Bytes packet(kDisconnectSize);
  EncodeHead(LinkCommand::kDisconnect, peer_link_id, link_id, 0, packet.size(), packet.data());
  return packet;
}

void EncodeLinkDataHead(uint32_t peer_link_id, uint32_t link_id, uint32_t sequence,
                        size_t payload_size, uint8_t* out) {
  std::fill_n(out, LinkDataHeadLen, 0);
  EncodeHead(LinkCommand::kData, peer_link_id, link_id, sequence, LinkDataHeadLen + payload_size,
             out);
  StoreLe32(out + kPayloadSizeAt, static_cast<uint32_t>(payload_size));
}

std::optional<LinkPacket> DecodeLinkPacket(ByteView bytes) {
  if (bytes.size() < kDisconnectSize) return std::nullopt;
  const uint8_t* in = bytes.data();
  LinkPacket packet;
  packet.head = {*DecodeMessageHead(bytes), LoadLe32(in + kDestinationAt),
                 LoadLe32(in + kSourceAt)};

  switch (LinkCommand{packet.head.command}) {
    case LinkCommand::kConnect:
      if (bytes.size() < kConnectSize) return std::nullopt;
      packet.device_link_id = LoadLe32(in + kDeviceLinkIdAt);
      return packet;
    case LinkCommand::kDisconnect:
      return packet;
    case LinkCommand::kData:
      if (bytes.size() < LinkDataHeadLen) return std::nullopt;
      packet.payload = bytes.Sub(LinkDataHeadLen);
      return packet;
  }
  return std::nullopt;
}

LinkStream::Result LinkStream::Feed(ByteView bytes,
                                    const std::function<void(ByteView packet)>& handler) {
  // Most messages are whole packets, which are handed on where they lie.
  if (!incomplete_.empty()) {
    incomplete_.insert(incomplete_.end(), bytes.begin(), bytes.end());
    bytes = incomplete_;
  }
  const Result result = TakePackets(bytes, handler);
  if (result != Result::kOk) {
    incomplete_ = Bytes();
  } else if (bytes.data() != incomplete_.data()) {
    incomplete_ = Bytes(bytes.begin(), bytes.end());
  }
  return result;
}

}  // namespace zolcloud
