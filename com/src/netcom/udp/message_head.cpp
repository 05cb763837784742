#include "udp/message_head.h"

#include <algorithm>

namespace zolcloud {
namespace {

constexpr uint16_t kVersion = 0x0100;

constexpr size_t kFlagAt = 0;
constexpr size_t kSizeAt = 4;
constexpr size_t kNonceAt = 14;
constexpr size_t kVersionAt = 16;
constexpr size_t kResponseAt = 18;
constexpr size_t kCommandAt = 20;
constexpr size_t kSequenceAt = 24;
constexpr size_t kStampAt = 28;
constexpr size_t kResultAt = 32;
constexpr size_t kBodySizeAt = 36;

}  // namespace

void EncodeMessageHead(const MessageHead& head, uint8_t* out) {
  StoreLe32(out + kFlagAt, head.flag);
  StoreLe32(out + kSizeAt, head.size);
  std::fill(out + kSizeAt + sizeof head.size, out + kNonceAt, 0);
  StoreLe16(out + kNonceAt, head.nonce);
  StoreLe16(out + kVersionAt, kVersion);
  StoreLe16(out + kResponseAt, head.response);
  StoreLe32(out + kCommandAt, head.command);
  StoreLe32(out + kSequenceAt, head.sequence);
  StoreLe32(out + kStampAt, head.stamp);
  StoreLe32(out + kResultAt, head.result);
  StoreLe32(out + kBodySizeAt, static_cast<uint32_t>(head.size - MessageHead::kSize));
}

std::optional<MessageHead> DecodeMessageHead(ByteView message) {
  if (message.size() < MessageHead::kSize) return std::nullopt;
  const uint8_t* const in = message.data();
  MessageHead head;
  head.flag = LoadLe32(in + kFlagAt);
  head.size = LoadLe32(in + kSizeAt);
  head.nonce = LoadLe16(in + kNonceAt);
  head.response = LoadLe16(in + kResponseAt);
  head.command = LoadLe32(in + kCommandAt);
  head.sequence = LoadLe32(in + kSequenceAt);
  head.stamp = LoadLe32(in + kStampAt);
  head.result = LoadLe32(in + kResultAt);
  return head;
}

std::optional<MessageFrame> DecodeMessageFrame(ByteView stream) {
  if (stream.size() < MessageFrame::kSize) return std::nullopt;
  return MessageFrame{LoadLe32(stream.data() + kFlagAt), LoadLe32(stream.data() + kSizeAt)};
}

Bytes EncodeAppDatagram(MessageHead head, ByteView body) {
  Bytes datagram(AppDatagram::kBodyOffset + body.size());
  UdpDatagramHead datagram_head;
  datagram_head.packet_size = static_cast<uint16_t>(datagram.size());
  head.size = static_cast<uint32_t>(MessageHead::kSize + body.size());
  EncodeUdpDatagramHead(datagram_head, datagram.data());
  EncodeMessageHead(head, datagram.data() + UdpDatagramHead::kSize);
  std::copy(body.begin(), body.end(), datagram.data() + AppDatagram::kBodyOffset);
  return datagram;
}

std::optional<AppDatagram> DecodeAppDatagram(ByteView datagram) {
  const auto datagram_head = DecodeUdpDatagramHead(datagram);
  const auto head = DecodeMessageHead(datagram.Sub(UdpDatagramHead::kSize));
  if (!datagram_head || !head) return std::nullopt;
  return AppDatagram{*datagram_head, *head, datagram.Sub(AppDatagram::kBodyOffset)};
}

Bytes EchoAppDatagram(ByteView datagram) {
  Bytes echo(datagram.begin(), datagram.end());
  StoreLe16(&echo.at(UdpDatagramHead::kSize + kResponseAt), 1);
  return echo;
}

}  // namespace zolcloud
