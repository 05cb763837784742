/*
 * Compares the link packet encoders with fixed bytes, then checks that decoding refuses short or
 * unknown packets and that LinkStream finds packets however the stream is cut. LinkStream keeps an
 * unfinished packet between calls to Feed and drops what it holds after a failure.
 */
#include "udp/link_packet.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/bytes.h"

namespace zolcloud {
namespace {

using support::Hex;
using testing::ElementsAre;
using Result = LinkStream::Result;

// Numbers are little-endian. The word at byte 4 is the whole size, 0x4c or 76, and the word at
// byte 36 counts what comes after it, 0x24 or 36.
const Bytes kConnect = Hex(
    "ffffffff 4c000000 00000000 00000000 0001 0000 01011200 00000000 00000000 00000000"
    "24000000 07000004 00000000 00000000 00000000 00000000 00000000 50000000 00000000 00000000");
const Bytes kDisconnect =
    Hex("ffffffff 30000000 00000000 00000000 0001 0000 02011200 00000000 00000000 00000000"
        "08000000 ddccbbaa 07000004");
const Bytes kData =
    Hex("ffffffff 42000000 00000000 00000000 0001 0000 03011200 09000000 00000000 00000000"
        "1a000000 ddccbbaa 07000004 0a000000 00000000 eeeeeeeeeeeeeeeeeeee");

TEST(LinkPacket, WritesTheThreePacketsByteForByte) {
  EXPECT_EQ(EncodeLinkConnect(0x04000007, 5), kConnect);
  EXPECT_EQ(EncodeLinkDisconnect(0xaabbccdd, 0x04000007), kDisconnect);
  // Filled with ee first, so the last 10 bytes show that only the 56-byte head is written.
  Bytes data(66, 0xee);
  EncodeLinkDataHead(0xaabbccdd, 0x04000007, 9, 10, data.data());
  EXPECT_EQ(data, kData);

  EXPECT_EQ(WireChannel(0, 0), 0);
  EXPECT_EQ(WireChannel(0, 1), 3);
  EXPECT_EQ(WireChannel(15, 1), 15);
}

TEST(LinkPacket, IgnoresUnknownCommandsAndPacketsTooShortForTheirFields) {
  // The data packet is cut to its bare head and still decodes, though its size word says 66.
  for (const ByteView shortest : {ByteView(kConnect), ByteView(kDisconnect), {kData.data(), 56}}) {
    EXPECT_TRUE(DecodeLinkPacket(shortest));
    EXPECT_FALSE(DecodeLinkPacket(shortest.Sub(0, shortest.size() - 1))) << shortest.size();
  }
  Bytes unknown = kData;
  unknown[20] = 4;
  EXPECT_FALSE(DecodeLinkPacket(unknown));
}

class LinkStreamTest : public testing::Test {
 protected:
  Result Feed(ByteView bytes) {
    return stream.Feed(
        bytes, [&](ByteView packet) { packets.emplace_back(packet.begin(), packet.end()); });
  }

  LinkStream stream;
  std::vector<Bytes> packets;
};

TEST_F(LinkStreamTest, FindsThePacketsWhereverTheStreamIsCut) {
  Bytes all;
  for (const Bytes* packet : {&kConnect, &kData, &kDisconnect}) {
    all.insert(all.end(), packet->begin(), packet->end());
  }
  // One stream serves all steps from 1 to 190, so a byte left over from one would spoil the next.
  for (size_t step = 1; step <= all.size(); ++step) {
    packets.clear();
    for (size_t at = 0; at < all.size(); at += step) {
      ASSERT_EQ(Feed(ByteView(all).Sub(at, step)), Result::kOk);
    }
    ASSERT_THAT(packets, ElementsAre(kConnect, kData, kDisconnect)) << step;
  }
}

TEST_F(LinkStreamTest, StartsAfreshAfterAFailure) {
  const struct {
    const char* words;
    Result result;
  } cases[] = {
      {"feffffff 30000000 00000000 00000000 ff", Result::kWrongFlag},
      {"ffffffff 00000000 00000000 00000000 ff", Result::kZeroSize},
      {"ffffffff 00004001 00000000 00000000 ff", Result::kTooLarge},
  };
  for (const auto& [words, result] : cases) {
    packets.clear();
    const Bytes bad = Hex(words);
    // Fifteen bytes are too few to judge the 16-byte start. The ff behind it must be thrown away
    // too, or kData would be read one byte late.
    EXPECT_EQ(Feed(ByteView(bad).Sub(0, 15)), Result::kOk);
    EXPECT_EQ(Feed(ByteView(bad).Sub(15)), result);
    EXPECT_EQ(Feed(kData), Result::kOk);
    EXPECT_THAT(packets, ElementsAre(kData)) << words;
  }
  // 0x013fffff is one less than the size refused above, so the stream just waits for more.
  EXPECT_EQ(Feed(Hex("ffffffff ffff3f01 00000000 00000000")), Result::kOk);
}

}  // namespace
}  // namespace zolcloud
