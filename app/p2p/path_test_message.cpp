#include "p2p/path_test_message.h"

#include <array>

#include "udp/message_head.h"

namespace zolcloud {
namespace {

constexpr size_t kBodySize = PathTest::kSize - AppDatagram::kBodyOffset;

constexpr size_t kFlagAt = 0;
constexpr size_t kFlagWidth = 64;
constexpr size_t kReceiverAt = 64;
constexpr size_t kSenderAt = 68;
constexpr size_t kIpAt = 72;
constexpr size_t kIpWidth = PathTest::kMaxAddressLength + 1;
constexpr size_t kPortAt = 88;
constexpr size_t kIgnoreAt = 90;
constexpr size_t kTestIdAt = 92;

}  // namespace

Bytes EncodePathTest(const PathTest& test) {
  MessageHead head;
  head.nonce = test.nonce;
  head.command = PathTest::kCommand;
  head.stamp = test.stamp;

  std::array<uint8_t, kBodySize> body{};
  StoreTextField(&body[kFlagAt], kFlagWidth, test.session_flag);
  StoreLe32(&body[kReceiverAt], test.receiver_session_id);
  StoreLe32(&body[kSenderAt], test.sender_session_id);
  StoreTextField(&body[kIpAt], kIpWidth, test.dest_ip);
  StoreLe16(&body[kPortAt], test.dest_port);
  StoreLe32(&body[kTestIdAt], test.test_id);
  return EncodeAppDatagram(head, ByteView(body.data(), body.size()));
}

std::optional<PathTest> DecodePathTest(ByteView datagram) {
  const auto message = DecodeAppDatagram(datagram);
  if (!message || message->head.command != PathTest::kCommand || message->body.size() < kBodySize) {
    return std::nullopt;
  }
  const ByteView body = message->body;
  PathTest test;
  test.session_flag = body.TextField(kFlagAt, kFlagWidth);
  test.receiver_session_id = LoadLe32(body.data() + kReceiverAt);
  test.sender_session_id = LoadLe32(body.data() + kSenderAt);
  test.dest_ip = body.TextField(kIpAt, kIpWidth);
  test.dest_port = LoadLe16(body.data() + kPortAt);
  test.test_id = LoadLe32(body.data() + kTestIdAt);
  test.nonce = message->head.nonce;
  test.stamp = message->head.stamp;
  test.version = message->datagram_head.LinkKind();
  test.is_answer = message->head.response != 0;
  test.result = message->head.result;
  test.ignore = LoadLe16(body.data() + kIgnoreAt) != 0;
  return test;
}

}  // namespace zolcloud
