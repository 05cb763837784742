#include "udp/kcp_core.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <utility>

#include "support/bytes.h"

namespace zolcloud::kcp {
namespace {

using support::Hex;
using testing::ElementsAre;
using testing::IsEmpty;

constexpr uint32_t kConv = 0x11223344;

Bytes Segment(Command command, uint32_t sn, uint8_t frg = 0, const Bytes& data = {},
              uint32_t ts = 0, uint16_t wnd = 1024) {
  Bytes segment(SegmentHead::kSize + data.size());
  EncodeSegmentHead({kConv, command, frg, wnd, ts, sn, 0, static_cast<uint32_t>(data.size())},
                    segment.data());
  std::copy(data.begin(), data.end(), segment.begin() + SegmentHead::kSize);
  return segment;
}

// A core with the link layer's usual settings, whose peer is the test.
class KcpCoreTest : public testing::Test {
 protected:
  KcpCoreTest() {
    core.KcpSetMtu(1024);
    core.KcpNoDelay(0, 10, 0, 1);
  }

  int Send(size_t size) { return core.KcpSend(Bytes(size).data(), static_cast<int>(size)); }

  std::vector<Bytes> FlushAt(uint32_t now) {
    core.KcpUpdate(now);
    core.KcpFlush();
    return std::exchange(output, {});
  }

  // The numbers of the data segments that go out.
  std::vector<uint32_t> PushedAt(uint32_t now) {
    std::vector<uint32_t> numbers;
    for (ByteView rest : FlushAt(now)) {
      while (const auto head = DecodeSegmentHead(rest)) {
        if (head->cmd == Command::kPush) numbers.push_back(head->sn);
        rest = rest.Sub(SegmentHead::kSize + head->len);
      }
    }
    return numbers;
  }

  std::vector<uint32_t> TimesOfOutput(uint32_t from, uint32_t to) {
    std::vector<uint32_t> times;
    for (uint32_t now = from; now <= to; ++now) {
      if (!FlushAt(now).empty()) times.push_back(now);
    }
    return times;
  }

  std::vector<Bytes> output;
  KcpCore core{kConv, [this](ByteView bytes) { output.emplace_back(bytes.begin(), bytes.end()); }};
};

TEST_F(KcpCoreTest, WritesAndReadsEachCommandByteForByte) {
  core.KcpSend("abc", 3);
  EXPECT_THAT(FlushAt(0x01020304),
              ElementsAre(Hex("44332211 51 00 0004 04030201 00000000 00000000 03000000 616263")));

  // Data that acknowledges ours, and a window probe, in one datagram.
  ASSERT_EQ(core.KcpInput(Hex("44332211 51 00 8000 0d0c0b0a 00000000 01000000 02000000 6869"
                              "44332211 53 00 8000 00000000 00000000 01000000 00000000")),
            0);
  EXPECT_EQ(core.Backlog(), 0u);
  EXPECT_THAT(FlushAt(0x01020305),
              ElementsAre(Hex("44332211 52 00 ff03 0d0c0b0a 00000000 01000000 00000000"
                              "44332211 54 00 ff03 0d0c0b0a 00000000 01000000 00000000")));
  char text[3] = "";
  EXPECT_EQ(core.KcpRecv(text), 2);
  EXPECT_STREQ(text, "hi");

  ASSERT_EQ(core.KcpInput(Hex("44332211 54 00 0000 00000000 00000000 01000000 00000000")), 0);
  EXPECT_THAT(FlushAt(0x01020306), IsEmpty());
  EXPECT_THAT(FlushAt(0x01020306 + 7000),
              ElementsAre(Hex("44332211 53 00 0004 00000000 00000000 01000000 00000000")));
}

TEST_F(KcpCoreTest, TakesOnlyMessagesWithFewerFragmentsThanTheWindowAndAtMost127) {
  for (const auto& [window, longest] : {std::pair{32, 31000}, {128, 127000}, {1024, 127000}}) {
    core.KcpWndSize(window, 128);
    const size_t before = core.Backlog();
    EXPECT_EQ(Send(longest + 1), -2) << window;
    EXPECT_EQ(Send(longest), 0) << window;
    EXPECT_EQ(core.Backlog() - before, longest / 1000u) << window;
  }
  EXPECT_EQ(core.KcpSend("", -1), -1);
  EXPECT_EQ(core.receive_window(), 1024u);
  EXPECT_EQ(core.KcpSetMtu(49), -1);
  EXPECT_EQ(core.mss(), 1000u);
}

TEST_F(KcpCoreTest, StopsAtTheFirstBadSegment) {
  const struct {
    const char* datagram;
    int result;
  } cases[] = {
      {"44332211 51 00 0004 00000000 00000000 00000000 000000", -1},
      {"45332211 51 00 0004 00000000 00000000 00000000 01000000 61", -1},
      {"44332211 51 00 0004 00000000 00000000 00000000 02000000 61", -2},
      {"44332211 51 00 0004 00000000 00000000 00000000 ffffffff 61", -2},
      {"44332211 50 00 0004 00000000 00000000 00000000 00000000", -3},
      {"44332211 55 00 0004 00000000 00000000 00000000 00000000", -3},
  };
  for (const auto& [datagram, result] : cases) {
    EXPECT_EQ(core.KcpInput(Hex(datagram)), result) << datagram;
  }
  EXPECT_EQ(core.PeekSize(), -1);
  EXPECT_THAT(FlushAt(0), IsEmpty());

  EXPECT_EQ(core.KcpInput(Hex("44332211 51 00 0004 00000000 00000000 00000000 01000000 61"
                              "44332211 55 00 0004 00000000 00000000 00000000 00000000")),
            -3);
  EXPECT_EQ(core.PeekSize(), 1);
}

TEST_F(KcpCoreTest, DeliversWholeMessagesOfUpToOneMebibyte) {
  const Bytes half(512 * 1024, 7);
  Bytes buffer(KcpCore::kMaxMessageSize);
  core.KcpInput(Segment(Command::kPush, 0, 2, half));
  core.KcpInput(Segment(Command::kPush, 1, 1, half));
  EXPECT_EQ(core.KcpRecv(buffer.data()), -2);
  EXPECT_FALSE(core.IsReceiveBlocked());
  core.KcpInput(Segment(Command::kPush, 2, 0));
  EXPECT_EQ(core.KcpRecv(buffer.data()), 1024 * 1024);

  core.KcpInput(Segment(Command::kPush, 3, 2, half));
  core.KcpInput(Segment(Command::kPush, 4, 1, half));
  core.KcpInput(Segment(Command::kPush, 5, 0, {1}));
  EXPECT_EQ(core.KcpRecv(buffer.data()), -3);
  EXPECT_TRUE(core.IsReceiveBlocked());
}

TEST_F(KcpCoreTest, HoldsNoMoreThanItsWindowAndAnnouncesWhenItReopens) {
  core.KcpUpdate(0);
  for (uint32_t sn = 0; sn < 3000; ++sn) core.KcpInput(Segment(Command::kPush, sn, 0, {1}));
  const Bytes last = FlushAt(0).back();
  const auto ack = DecodeSegmentHead(ByteView(last).Sub(last.size() - SegmentHead::kSize));
  EXPECT_EQ(ack->sn, 2047u);
  EXPECT_EQ(ack->wnd, 0);

  uint8_t byte;
  int count = 0;
  while (core.KcpRecv(&byte) == 1) ++count;
  EXPECT_EQ(count, 2048);
  EXPECT_THAT(FlushAt(0),
              ElementsAre(Hex("44332211 54 00 0004 00000000 00000000 00080000 00000000")));
}

class KcpBackoffTest : public KcpCoreTest,
                       public testing::WithParamInterface<std::pair<int, std::vector<uint32_t>>> {};

TEST_P(KcpBackoffTest, RepeatsAnUnansweredSegmentEverMoreSlowly) {
  core.KcpNoDelay(GetParam().first, -1, -1, -1);
  Send(1);
  EXPECT_EQ(TimesOfOutput(0, 1500), GetParam().second);
}

INSTANTIATE_TEST_SUITE_P(NoDelay, KcpBackoffTest,
                         testing::Values(KcpBackoffTest::ParamType{0, {0, 225, 625, 1425}},
                                         KcpBackoffTest::ParamType{1, {0, 200, 500, 950}},
                                         KcpBackoffTest::ParamType{2, {0, 200, 500, 900, 1400}}));

TEST_F(KcpCoreTest, FitsTheTimeOutToTheRoundTripAndNotesADeadLink) {
  core.KcpNoDelay(2, -1, -1, -1);
  Send(1);
  FlushAt(0);
  core.KcpUpdate(40);
  core.KcpInput(Segment(Command::kAck, 0));
  Send(1);
  // 40 ms and four times a variation of 20; each repeat adds half of that.
  EXPECT_THAT(TimesOfOutput(40, 400), ElementsAre(40, 160, 340));

  int transmissions = 3;
  for (uint32_t now = 401; !core.IsDeadLink(); ++now) transmissions += FlushAt(now).size();
  EXPECT_EQ(transmissions, 20);
}

TEST_F(KcpCoreTest, ResendsEarlyWhenLaterSegmentsAreAcknowledgedButOnlyFiveTimes) {
  core.SetFastResend(2);
  Send(20000);
  FlushAt(0);
  std::vector<uint32_t> resent_after;
  for (uint32_t sn = 1; sn < 20; ++sn) {
    core.KcpInput(Segment(Command::kAck, sn));
    if (PushedAt(1) == std::vector<uint32_t>{0}) resent_after.push_back(sn);
  }
  EXPECT_THAT(resent_after, ElementsAre(2, 4, 6, 8, 10));
}

TEST_F(KcpCoreTest, SendsOnlyProbesIntoAClosedWindow) {
  core.KcpInput(Segment(Command::kWindowTell, 0, 0, {}, 0, /*wnd=*/0));
  Send(3000);
  EXPECT_THAT(TimesOfOutput(0, 40000), ElementsAre(7000, 17500, 33250));
  core.KcpInput(Segment(Command::kWindowTell, 0, 0, {}, 0, /*wnd=*/2));
  EXPECT_THAT(PushedAt(40001), ElementsAre(0, 1));
}

TEST_F(KcpCoreTest, CongestionWindowGrowsWithAcknowledgementsAndCollapsesOnATimeOut) {
  core.KcpNoDelay(-1, -1, -1, /*nc=*/0);
  Send(30000);
  EXPECT_THAT(PushedAt(0), ElementsAre(0));
  core.KcpInput(Segment(Command::kAck, 0));
  EXPECT_THAT(PushedAt(1), ElementsAre(1, 2));
  core.KcpInput(Segment(Command::kAck, 1));
  EXPECT_THAT(PushedAt(2), ElementsAre(3));

  EXPECT_THAT(PushedAt(500), ElementsAre(2, 3));
  core.KcpInput(Segment(Command::kAck, 2, 0, {}, 500));
  core.KcpInput(Segment(Command::kAck, 3, 0, {}, 500));
  EXPECT_THAT(PushedAt(501), ElementsAre(4, 5));
}

TEST_F(KcpCoreTest, AsksForAnUpdateAtTheNextFlushOrRepeatAndSurvivesAClockJump) {
  core.KcpNoDelay(-1, 1000, -1, -1);
  EXPECT_EQ(core.KcpCheck(50000), 50000u);
  core.KcpUpdate(50000);
  EXPECT_EQ(core.KcpCheck(50003), 51000u);
  Send(1);
  core.KcpUpdate(50003);
  EXPECT_THAT(output, IsEmpty());

  EXPECT_EQ(core.KcpCheck(20000), 20000u);
  core.KcpUpdate(20000);
  EXPECT_EQ(output.size(), 1u);
  EXPECT_EQ(core.KcpCheck(20001), 20225u);
}

TEST_F(KcpCoreTest, StreamModeFillsTheLastSegment) {
  core.SetStream(true);
  for (const size_t size : {600, 300, 300}) ASSERT_EQ(Send(size), 0);
  std::vector<std::pair<uint32_t, int>> segments;
  for (const Bytes& datagram : FlushAt(0)) {
    segments.emplace_back(DecodeSegmentHead(datagram)->len, DecodeSegmentHead(datagram)->frg);
  }
  EXPECT_THAT(segments, ElementsAre(std::pair{1000u, 0}, std::pair{200u, 0}));
}

TEST_F(KcpCoreTest, LogsWhatTheMaskSelects) {
  std::vector<std::string> lines;
  core.SetLogger(KcpCore::kLogInData | KcpCore::kLogOutput,
                 [&](const char* text) { lines.push_back(text); });
  core.KcpInput(Segment(Command::kPush, 5, 0, {1}, 9));
  FlushAt(0);
  EXPECT_THAT(lines, ElementsAre("input psh: sn=5 ts=9", "[RO] 24 bytes"));
}

struct Mode {
  int nodelay, resend, nc;
  double loss;
};

// One end of a transfer, with the way of its datagrams: it drops, repeats and reorders them.
struct End {
  static constexpr uint32_t kFirstSn = UINT32_MAX - 500;

  End(const Mode& mode, uint32_t seed)
      : loss(mode.loss), random(seed), to_send(support::SeededBytes(2 << 20, seed)) {
    core.KcpSetMtu(1024);
    core.KcpWndSize(128, 128);
    core.KcpNoDelay(mode.nodelay, 10, mode.resend, mode.nc);
  }

  void Transmit(ByteView datagram) {
    EXPECT_LE(datagram.size(), 1024u);
    if (std::bernoulli_distribution(loss)(random)) return;
    for (int copies = random() % 10 == 0 ? 2 : 1; copies > 0; --copies) {
      on_the_way.emplace(elapsed + 5 + random() % 40, Bytes(datagram.begin(), datagram.end()));
    }
  }

  void Step(End& peer) {
    elapsed += 10;
    core.KcpUpdate(static_cast<uint32_t>(UINT32_MAX - 300 + elapsed));
    auto& inbound = peer.on_the_way;
    for (; !inbound.empty() && inbound.begin()->first <= elapsed; inbound.erase(inbound.begin())) {
      ASSERT_EQ(core.KcpInput(inbound.begin()->second), 0);
    }
    for (int size; (size = core.PeekSize()) >= 0;) {
      received.resize(received.size() + size);
      core.KcpRecv(received.data() + received.size() - size);
    }
    while (sent < to_send.size() && core.Backlog() < 256) {
      const ByteView message = ByteView(to_send).Sub(sent, random() % 40000);
      ASSERT_EQ(core.KcpSend(message.data(), static_cast<int>(message.size())), 0);
      sent += message.size();
    }
  }

  const double loss;
  std::mt19937 random;
  const Bytes to_send;
  size_t sent = 0;
  Bytes received;
  uint64_t elapsed = 0;
  std::multimap<uint64_t, Bytes> on_the_way;
  KcpCore core{kConv, [this](ByteView datagram) { Transmit(datagram); }, kFirstSn};
};

TEST(KcpTransfer, MovesMegabytesIntactOverABadChannelWhileNumbersAndClockWrap) {
  const Mode modes[] = {{0, 0, 1, 0}, {0, 0, 1, 0.3}, {2, 1, 1, 0.3}, {1, 2, 0, 0.3}};
  for (const Mode& mode : modes) {
    SCOPED_TRACE(&mode - modes);
    End a(mode, 1);
    End b(mode, 2);
    while (a.received.size() < b.to_send.size() || b.received.size() < a.to_send.size()) {
      a.Step(b);
      b.Step(a);
      ASSERT_LT(a.elapsed, 24 * 3600 * 1000u);
    }
    EXPECT_TRUE(a.received == b.to_send);
    EXPECT_TRUE(b.received == a.to_send);
  }
}

}  // namespace
}  // namespace zolcloud::kcp
