#include "netcom/packet_framer.h"

#include <algorithm>

#include "tcp_fixture.h"

namespace zolcloud {
namespace {

// Feeds the stream in reads of at most `step` bytes.
std::vector<std::string> Frame(PacketFramer& framer, ZolPacketMode& mode, std::string_view stream,
                               size_t step) {
  std::vector<std::string> packets;
  while (!stream.empty() && !framer.failed()) {
    CZOLDataBuffer& room = framer.Room();
    const size_t count = std::min({step, stream.size(), static_cast<size_t>(room.free_size())});
    if (count == 0) {
      ADD_FAILURE() << "no room to read into";
      break;
    }
    room.AppendData(stream.data(), count);
    stream.remove_prefix(count);
    while (const auto packet = framer.Next(mode)) packets.emplace_back(packet->Readable().AsText());
  }
  return packets;
}

TEST(PacketFramer, GivesTheSamePacketsHoweverTheStreamIsCut) {
  const struct {
    const char* what;
    std::vector<uint32_t> sizes;
    std::vector<size_t> steps;
  } cases[] = {
      {"small packets", {4, 9, 5, 300}, {1, 3, 14, 1000}},
      {"the buffer fills up inside a head", {511998, 10}, {SIZE_MAX}},
      {"the buffer fills up inside a body", {511000, 1500, 10}, {SIZE_MAX, 511010}},
      {"larger than the buffer", {10, 600000, 10, 16 << 20, 10}, {SIZE_MAX, 70001}},
  };
  for (const auto& [what, sizes, steps] : cases) {
    std::vector<std::string> packets;
    std::string stream;
    for (const uint32_t size : sizes) stream += packets.emplace_back(LengthPrefixed::Packet(size));
    for (const size_t step : steps) {
      PacketFramer framer;
      LengthPrefixed mode;
      EXPECT_TRUE(Frame(framer, mode, stream, step) == packets) << what << ", step " << step;
    }
  }
}

TEST(PacketFramer, FailsOnAnImpossibleLengthWithoutAllocatingForIt) {
  for (const uint32_t size : {0u, (16u << 20) + 1, 0xFFFFFFFFu}) {
    PacketFramer framer;
    LengthPrefixed mode;
    const std::string stream = LengthPrefixed::Packet(8) + LengthPrefixed::Head(size);
    EXPECT_EQ(Frame(framer, mode, stream, SIZE_MAX).size(), 1u);
    EXPECT_TRUE(framer.failed()) << size;
    EXPECT_EQ(framer.Room().capacity(), 512000);
  }
}

TEST(PacketFramer, FailsOnAHeadThatNeverEnds) {
  PacketFramer framer;
  ZolPacketMode never_complete;
  Frame(framer, never_complete, std::string(600000, 'x'), SIZE_MAX);
  EXPECT_TRUE(framer.failed());
}

}  // namespace
}  // namespace zolcloud
