// A byte that chooses the cuts, then a broker's stream, which must give the same packets whole and
// in pieces.

#include <utility>

#include "harness.h"
#include "netcom/mqtt/mqtt_codec.h"
#include "netcom/packet_framer.h"

namespace zolcloud {
namespace {

// The framer may take a large new buffer for each packet, which is slow under the sanitizer.
constexpr size_t kMaxPackets = 6;
// Of the 256 values of the cuts byte, the 16 multiples of this one also run the framer, among them
// 0, which cuts the stream into single bytes.
constexpr int kFramedOneIn = 16;

// The first packets of a stream, and whether it has failed.
using Packets = std::pair<std::vector<Bytes>, bool>;

// GetPacketLen dereferences the length without a test, so it may be asked only after
// IsHeadComplete has held for the same bytes.
struct MqttMode : ZolPacketMode {
  bool IsHeadComplete(CZOLDataBuffer* received) override {
    return MqttPacketLength(received->Readable()).has_value();
  }
  uint32_t GetPacketLen(CZOLDataBuffer* received) override {
    return *MqttPacketLength(received->Readable());
  }
};

// The expected result, worked out from the whole stream without the framer.
Packets Split(ByteView stream) {
  std::vector<Bytes> packets;
  for (fuzz::Script unread(stream); packets.size() < kMaxPackets;) {
    const auto length = MqttPacketLength(unread.rest());
    // An empty optional compares less than any number, so an unfinished head passes this test and
    // ends the loop below, as an incomplete packet and not as a failure.
    if (length > PacketFramer::kMaxPacketSize) return {packets, true};
    if (!length || length > unread.rest().size()) break;
    packets.push_back(fuzz::Copy(unread.Take(*length)));
  }
  return {packets, false};
}

Packets Frame(const std::vector<Bytes>& pieces) {
  MqttMode mode;
  PacketFramer framer;
  std::vector<Bytes> packets;
  for (const Bytes& piece : pieces) {
    // A piece may be larger than the room on offer, so it goes in over several rounds.
    for (fuzz::Script unread(piece); !unread.empty() && !framer.failed();) {
      CZOLDataBuffer& room = framer.Room();
      FUZZ_CHECK(room.free_size() > 0);
      FUZZ_CHECK(room.capacity() <= static_cast<int32_t>(PacketFramer::kMaxPacketSize));
      const ByteView read = unread.Take(room.free_size());
      std::copy(read.begin(), read.end(), room.WriteBegin());
      room.Commit(static_cast<int32_t>(read.size()));
      while (const auto packet = framer.Next(mode)) {
        packets.push_back(fuzz::Copy(packet->Readable()));
        // Split also stops at this count without looking at what follows, so a bad length after
        // the last packet counts as a failure in neither.
        if (packets.size() == kMaxPackets) return {packets, false};
      }
    }
  }
  return {packets, framer.failed()};
}

void CheckPacket(ByteView bytes) {
  FUZZ_CHECK(MqttPacketLength(bytes) == bytes.size());
  const auto packet = MqttDecodePacket(bytes);
  if (!packet || packet->type != MqttPacketType::kPublish) return;
  FUZZ_CHECK(packet->payload.end() == bytes.end());

  // Topic and payload are encoded afresh and decoded again. Only these two are compared, since the
  // encoder is given nothing else of the packet.
  const auto again = MakeCounted<CZOLDataBuffer>(0);
  FUZZ_CHECK(MqttEncodePublish(packet->topic.AsText(), packet->payload.AsText(), again.get()) == 0);
  const auto same = MqttDecodePacket(again->Readable());
  FUZZ_CHECK(same && same->topic.AsText() == packet->topic.AsText() &&
             same->payload.AsText() == packet->payload.AsText());
}

}  // namespace

void fuzz::Run(ByteView input) {
  Script script(input);
  const uint8_t cuts = script.U8();
  const ByteView stream = script.rest();
  const Packets packets = Split(stream);
  for (const Bytes& packet : packets.first) CheckPacket(packet);
  // A stream that decodes as one packet must also have been split into exactly one, with no bytes
  // left over.
  FUZZ_CHECK(!MqttDecodePacket(stream) || packets.first.size() == 1);
  if (cuts % kFramedOneIn == 0) FUZZ_CHECK(Frame(Cut(stream, cuts)) == packets);
}

}  // namespace zolcloud
