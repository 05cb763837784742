/*
 * Checks StrictKcp down to the byte, with no socket and no real clock. A test writes a peer's
 * segments with Segment and feeds them to kcp.Input, gives the time through At, and reads what the
 * engine then sent from Endpoint, which keeps each outgoing datagram until Take or Sent empties
 * the store.
 */
#include "standin/strict_kcp.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace standin {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;
using zolcloud::Bytes;
using zolcloud::ByteView;

constexpr uint32_t kConv = 0x11223344;
constexpr uint8_t kPush = KcpSegmentHead::kPush;
constexpr uint8_t kAck = KcpSegmentHead::kAck;

// One segment as a peer writes it, byte by byte.
Bytes Segment(uint8_t cmd, uint8_t frg, uint16_t wnd, uint32_t ts, uint32_t sn, uint32_t una,
              const std::string& data = "") {
  // The conversation number 0x11223344 goes lowest byte first, as do wnd and the four words after
  // it: 8 + 16 = 24 bytes of head.
  Bytes bytes = {
      0x44, 0x33, 0x22, 0x11, cmd, frg, static_cast<uint8_t>(wnd), static_cast<uint8_t>(wnd >> 8)};
  for (const uint32_t word : {ts, sn, una, static_cast<uint32_t>(data.size())}) {
    for (int shift = 0; shift < 32; shift += 8)
      bytes.push_back(static_cast<uint8_t>(word >> shift));
  }
  bytes.insert(bytes.end(), data.begin(), data.end());
  return bytes;
}

Bytes Join(const std::vector<Bytes>& parts) {
  Bytes joined;
  for (const Bytes& part : parts) joined.insert(joined.end(), part.begin(), part.end());
  return joined;
}

// An engine whose datagrams are kept, and read back as segments.
struct Endpoint {
  struct Seen {
    KcpSegmentHead head;
    std::string data;
  };

  // The callback holds this, so an Endpoint must stay where it was built.
  Endpoint()
      : kcp(kConv,
            [this](ByteView datagram) { sent.emplace_back(datagram.begin(), datagram.end()); }) {}

  // The segments sent since the last call, in order.
  std::vector<Seen> Take() {
    std::vector<Seen> segments;
    for (const Bytes& datagram : sent) {
      for (ByteView rest = datagram; const auto head = DecodeKcpSegmentHead(rest);) {
        const ByteView data = rest.Sub(KcpSegmentHead::kSize, head->len);
        segments.push_back({*head, std::string(data.begin(), data.end())});
        rest = rest.Sub(KcpSegmentHead::kSize + head->len);
      }
    }
    sent.clear();
    return segments;
  }

  // The sequence numbers of the segments with this command sent since the last Take.
  std::vector<uint32_t> Sent(uint8_t cmd) {
    // Take empties the store, so segments with other commands are gone for later calls.
    std::vector<uint32_t> numbers;
    for (const Seen& seen : Take()) {
      if (seen.head.cmd == cmd) numbers.push_back(seen.head.sn);
    }
    return numbers;
  }

  void At(uint32_t now) {
    // Update flushes when its interval is due; the Flush after it makes sure that due segments
    // leave at exactly this time.
    kcp.Update(now);
    kcp.Flush();
  }

  std::string Received() {
    const int size = kcp.PeekSize();
    if (size < 0) return "";
    std::string message(size, '\0');
    EXPECT_EQ(kcp.Recv(reinterpret_cast<uint8_t*>(message.data()), size), size);
    return message;
  }

  std::vector<Bytes> sent;
  StrictKcp kcp;
};

TEST(StrictKcp, CutsAMessageIntoFragmentsThatCountDownAndPacksSegmentsUpToTheMtu) {
  Endpoint sender;
  ASSERT_EQ(sender.kcp.SetMtu(100), 0);  // mss 76
  // A negative value leaves a setting as it is, and nc = 1 lifts the congestion window, which
  // would let fewer segments out in the first flush.
  sender.kcp.NoDelay(-1, -1, -1, /*nc=*/1);
  // Makes fragments of 76 and 14 bytes. The first fills a datagram with 24 + 76 = 100 bytes; the
  // second and the next message take 38 + 34 = 72 and share one.
  const std::string first = std::string(76, 'a') + std::string(14, 'b');
  const std::string second(10, 'c');
  ASSERT_EQ(sender.kcp.Send(reinterpret_cast<const uint8_t*>(first.data()), 90), 0);
  ASSERT_EQ(sender.kcp.Send(reinterpret_cast<const uint8_t*>(second.data()), 10), 0);
  sender.At(1000);

  // wnd 128, ts 1000, una 0, each with its sn and its count of fragments still to come.
  EXPECT_THAT(sender.sent, ElementsAre(Segment(kPush, 1, 128, 1000, 0, 0, first.substr(0, 76)),
                                       Join({Segment(kPush, 0, 128, 1000, 1, 0, first.substr(76)),
                                             Segment(kPush, 0, 128, 1000, 2, 0, second)})));
}

TEST(StrictKcp, AssemblesAMessageOnlyWhenAllItsFragmentsHaveArrivedInWhateverOrder) {
  Endpoint receiver;
  receiver.At(0);
  EXPECT_EQ(receiver.kcp.Input(Segment(kPush, 0, 32, 5, 2, 0, "ghi")), 0);
  EXPECT_EQ(receiver.kcp.PeekSize(), -1);
  EXPECT_EQ(receiver.kcp.Input(Segment(kPush, 2, 32, 5, 0, 0, "abc")), 0);
  EXPECT_EQ(receiver.kcp.PeekSize(), -1);
  uint8_t buffer[16];
  // sn 0 is in place now, but its frg of 2 asks for three in a row and sn 1 is missing.
  EXPECT_EQ(receiver.kcp.Recv(buffer, sizeof buffer), -2);
  // A repeat and the missing middle in one datagram.
  EXPECT_EQ(receiver.kcp.Input(Join(
                {Segment(kPush, 0, 32, 5, 2, 0, "ghi"), Segment(kPush, 1, 32, 5, 1, 0, "def")})),
            0);
  // The message has 9 bytes, so room for 8 is too little; the refusal leaves it whole for the next
  // call.
  EXPECT_EQ(receiver.kcp.Recv(buffer, 8), -3);
  EXPECT_EQ(receiver.Received(), "abcdefghi");
  EXPECT_EQ(receiver.kcp.PeekSize(), -1);

  // Each segment is acknowledged with its own ts, the repeat too, and all with una 3.
  receiver.At(10);
  const auto acks = receiver.Take();
  ASSERT_EQ(acks.size(), 4u);
  for (const auto& ack : acks) {
    EXPECT_EQ(ack.head.cmd, kAck);
    EXPECT_EQ(ack.head.una, 3u);
    EXPECT_EQ(ack.head.ts, 5u);
  }
  EXPECT_THAT(
      std::vector<uint32_t>({acks[0].head.sn, acks[1].head.sn, acks[2].head.sn, acks[3].head.sn}),
      ElementsAre(2, 0, 2, 1));
}

TEST(StrictKcp, ReleasesWhatTheUnaOrAnAckCovers) {
  // Each answer meets three unacknowledged segments, sn 0 to 2. A una of 2 releases those below
  // it, 0 and 1, while an ack releases its own sn alone; the third case has both and leaves none.
  const struct {
    Bytes answer;
    uint32_t left;
  } cases[] = {
      {Segment(KcpSegmentHead::kWindowTell, 0, 128, 0, 0, 2), 1},  // una alone
      {Segment(kAck, 0, 128, 0, 1, 0), 2},                         // one ack, out of order
      {Segment(kAck, 0, 128, 0, 2, 2), 0},
      {Segment(kAck, 0, 128, 0, 7, 0), 3},  // never sent
  };
  for (const auto& c : cases) {
    Endpoint sender;
    sender.kcp.NoDelay(-1, -1, -1, 1);
    for (const char byte : std::string("xyz")) {
      sender.kcp.Send(reinterpret_cast<const uint8_t*>(&byte), 1);
    }
    sender.At(0);
    ASSERT_THAT(sender.Sent(kPush), ElementsAre(0, 1, 2));
    EXPECT_EQ(sender.kcp.Input(c.answer), 0);
    EXPECT_EQ(sender.kcp.WaitSnd(), c.left);
  }
}

TEST(StrictKcp, ResendsAfterTwoLaterAcknowledgementsOnlyWhenFastResendIsOn) {
  for (const int resend : {0, 2}) {
    Endpoint sender;
    sender.kcp.NoDelay(-1, -1, resend, 1);
    const std::string data(4, 'q');
    for (const char& byte : data) sender.kcp.Send(reinterpret_cast<const uint8_t*>(&byte), 1);
    sender.At(0);
    ASSERT_THAT(sender.Sent(kPush), ElementsAre(0, 1, 2, 3));

    sender.kcp.Input(Segment(kAck, 0, 128, 0, 1, 0));
    sender.At(10);
    EXPECT_THAT(sender.Sent(kPush), IsEmpty());
    // The second acknowledgement beyond sn 0, which is the count that resend 2 waits for. At 20 ms
    // no time out is near, so a resend can come from that count alone.
    sender.kcp.Input(Segment(kAck, 0, 128, 0, 2, 0));
    sender.At(20);
    if (resend == 2) {
      EXPECT_THAT(sender.Sent(kPush), ElementsAre(0));
    } else {
      EXPECT_THAT(sender.Sent(kPush), IsEmpty());
    }
  }
}

TEST(StrictKcp, ResendsOnTimeOutAfterTheRtoAndAnEighthThenAfterTwiceTheRto) {
  Endpoint sender;
  const uint8_t byte = 1;
  sender.kcp.Send(&byte, 1);
  // The congestion window opens at 1 after the first flush, in time for the second.
  sender.At(0);
  ASSERT_THAT(sender.Sent(kPush), ElementsAre(0));
  // The RTO is 200 ms at first: 200 + 200 / 8 = 225. It then doubles to 400, and 225 + 400 = 625.
  // Each deadline is tried one millisecond early and on time.
  for (const auto& [now, resent] : std::vector<std::pair<uint32_t, bool>>{
           {224, false}, {225, true}, {624, false}, {625, true}}) {
    sender.At(now);
    EXPECT_EQ(sender.Sent(kPush).size(), resent ? 1u : 0u) << now;
  }
}

TEST(StrictKcp, RefusesAMessageOf128FragmentsAndNeverAssemblesOneLongerThanItsWindow) {
  Endpoint sender;
  sender.kcp.SetMtu(50);  // mss 26
  // 127 * 26 = 3302 bytes fill 127 fragments; one byte more needs a 128th.
  const Bytes bytes(127 * 26 + 1);
  EXPECT_EQ(sender.kcp.Send(bytes.data(), 127 * 26), 0);
  EXPECT_EQ(sender.kcp.Send(bytes.data(), 127 * 26 + 1), -2);

  for (const uint32_t fragments : {128u, 129u}) {
    Endpoint receiver;
    receiver.At(0);
    for (uint32_t sn = 0; sn < fragments; ++sn) {
      // frg counts down to 0, so a message of 129 begins with 128, and needs 129 segments at once
      // where the window holds 128.
      receiver.kcp.Input(
          Segment(kPush, static_cast<uint8_t>(fragments - 1 - sn), 128, 0, sn, 0, "f"));
    }
    EXPECT_EQ(receiver.Received(), fragments == 128 ? std::string(128, 'f') : "") << fragments;
    // The window that it tells: none left while it waits for ever.
    receiver.At(10);
    EXPECT_EQ(receiver.Take().back().head.wnd, fragments == 128 ? 128 : 0) << fragments;
  }
}

TEST(StrictKcp, AsksForTheWindowOfAPeerWhoseWindowIsClosedAfterSevenSeconds) {
  Endpoint sender;
  sender.At(0);
  sender.kcp.Input(Segment(kAck, 0, /*wnd=*/0, 0, 0, 0));
  // The first flush that sees the closed window starts the wait: 100 + 7000 = 7100. The next wait
  // is 7000 * 1.5 = 10,500 long, and 7100 + 10,500 = 17,600.
  sender.At(100);
  sender.At(7099);
  EXPECT_THAT(sender.Sent(KcpSegmentHead::kWindowAsk), IsEmpty());
  sender.At(7100);
  EXPECT_EQ(sender.Sent(KcpSegmentHead::kWindowAsk).size(), 1u);
  // Then 1.5 times as long.
  sender.At(17599);
  EXPECT_THAT(sender.Sent(KcpSegmentHead::kWindowAsk), IsEmpty());
  sender.At(17600);
  EXPECT_EQ(sender.Sent(KcpSegmentHead::kWindowAsk).size(), 1u);
}

}  // namespace
}  // namespace standin
