// Two modules joined by a seeded channel, on a clock that the test moves.

#include <gtest/gtest.h>

#include <random>

#include "fixtures/rb_udp_endpoint.h"
#include "support/bytes.h"

namespace zolcloud {
namespace {

using support::SeededBytes;

// The id of the first connection, at both ends.
constexpr uint32_t kId = 0x01000000;

struct Channel {
  unsigned loss_percent = 0;
  unsigned repeat_percent = 0;
  unsigned jitter = 0;  // milliseconds on top of the 20 that each way takes
  size_t largest_datagram = 1472;
};

class Pair {
 public:
  explicit Pair(const Channel& channel, uint32_t seed = 1) : channel_(channel), random_(seed) {}

  // False when the condition still fails after an hour.
  template <class Condition>
  [[nodiscard]] bool RunUntil(Condition done) {
    for (const uint64_t limit = now + 3'600'000; !done(); ++now) {
      if (now == limit) return false;
      if (now % 10 == 0) a.Pass(), b.Pass();
      Carry(a, b);
      Carry(b, a);
      while (!flying_.empty() && flying_.begin()->first <= now) {
        const auto arrival = flying_.extract(flying_.begin());
        arrival.mapped().first->Input(arrival.mapped().second);
      }
    }
    return true;
  }

  [[nodiscard]] bool Connect() {
    a.Open();
    return RunUntil([this] { return b.Count(RbUdpEvent::kAccepted) == 1; });
  }

  uint64_t now = 0;
  bool cut = false;  // nothing gets through
  Endpoint a{now};
  Endpoint b{now};

 private:
  void Carry(Endpoint& from, Endpoint& to) {
    for (const Bytes& datagram : from.TakeSent()) {
      if (cut || datagram.size() > channel_.largest_datagram || Happens(channel_.loss_percent)) {
        continue;
      }
      for (int copies = 1 + Happens(channel_.repeat_percent); copies > 0; --copies) {
        flying_.emplace(now + 20 + random_() % (channel_.jitter + 1), std::pair(&to, datagram));
      }
    }
  }
  bool Happens(unsigned percent) { return random_() % 100 < percent; }

  const Channel channel_;
  std::mt19937 random_;
  std::multimap<uint64_t, std::pair<Endpoint*, Bytes>> flying_;
};

TEST(RbUdpPair, MovesBothStreamsIntactAcrossTheSequenceWrap) {
  const Channel channels[] = {{0, 0, 0}, {10, 0, 0}, {0, 20, 40}, {30, 10, 60}};
  uint32_t seed = 0;
  for (const Channel& channel : channels) {
    SCOPED_TRACE(++seed);
    Pair pair(channel, seed);
    ASSERT_TRUE(pair.Connect());
    pair.a.conn(kId)->next_sequence = pair.b.conn(kId)->next_expected = 0u - 200'000;
    const Bytes up = SeededBytes(1'000'000, seed);
    const Bytes down = SeededBytes(700'000, seed + 100);
    for (size_t offset = 0; offset < up.size(); offset += 10'000) {
      ASSERT_TRUE(pair.RunUntil([&] { return pair.a.conn(kId)->CanTakeData(); }));
      ASSERT_EQ(pair.a.Send(kId, ByteView(up).Sub(offset, 10'000)), 1);
      if (offset == 0) pair.b.Send(kId, down);
    }
    ASSERT_TRUE(pair.RunUntil([&] {
      return pair.a.conn(kId)->AllAcknowledged() && pair.b.conn(kId)->AllAcknowledged();
    }));
    EXPECT_TRUE(pair.b.received[kId] == up);
    EXPECT_TRUE(pair.a.received[kId] == down);
  }
}

TEST(RbUdpPair, TheProbeFindsTheLargestPayloadThatThePathCarries) {
  const std::pair<size_t, int> paths[] = {{1472, 1420}, {1447, 1320}, {1000, 920}, {500, 420}};
  for (const auto& [largest_datagram, mss] : paths) {
    SCOPED_TRACE(largest_datagram);
    Pair pair({0, 0, 0, largest_datagram});
    ASSERT_TRUE(pair.Connect());
    ASSERT_TRUE(pair.RunUntil([&] { return !pair.a.conn(kId)->probing; }));
    EXPECT_EQ(pair.a.conn(kId)->mss, mss);
    // A narrow path costs three sizes of three misses each, 4 s apart.
    EXPECT_EQ(pair.now / 1000, mss == 1420 ? 0u : 36u);
    const Bytes data = SeededBytes(20'000, 1);
    pair.a.Send(kId, data);
    EXPECT_TRUE(pair.RunUntil([&] { return pair.b.received[kId] == data; }));
  }
}

TEST(RbUdpPair, ACloseFollowsTheLastByteWhileThePeerIsStillSending) {
  for (const bool both_close : {false, true}) {
    SCOPED_TRACE(both_close);
    Pair pair({10, 5, 10});
    ASSERT_TRUE(pair.Connect());
    const Bytes upload = SeededBytes(300'000, 1);
    pair.a.Send(kId, upload);
    pair.b.Send(kId, Bytes(1'000'000));
    pair.a.Close(kId);
    if (both_close) pair.b.Close(kId);
    ASSERT_TRUE(pair.RunUntil([&] { return !pair.a.conn(kId) && !pair.b.conn(kId); }));
    EXPECT_LT(pair.now, 120'000u) << "ended by a time-out";
    EXPECT_TRUE(both_close || pair.b.received[kId] == upload);
    EXPECT_EQ(pair.a.Count(RbUdpEvent::kClosed), 0);
    EXPECT_EQ(pair.b.Count(RbUdpEvent::kClosed), both_close ? 0 : 1);
  }
}

TEST(RbUdpPair, ACutPathEndsBothSidesOnceTwoMinutesAfterTheFirstUnansweredHeartbeat) {
  Pair pair({});
  ASSERT_TRUE(pair.Connect());
  ASSERT_TRUE(pair.RunUntil([&] { return !pair.a.conn(kId)->probing; }));
  ASSERT_EQ(pair.a.Send(kId, SeededBytes(100'000, 1)), 1);
  ASSERT_TRUE(pair.RunUntil([&] { return !pair.b.received[kId].empty(); }));
  pair.cut = true;
  const uint64_t cut_at = pair.now;

  uint64_t a_ended = 0, b_ended = 0;
  ASSERT_TRUE(pair.RunUntil([&] {
    if (!a_ended && !pair.a.conn(kId)) a_ended = pair.now;
    if (!b_ended && !pair.b.conn(kId)) b_ended = pair.now;
    return a_ended && b_ended;
  }));
  // The first heartbeat that goes unanswered left at most one round trip (40 ms) before the cut,
  // and at most one period after it: 2 s for the side with data waiting, 30 s for the idle one.
  // A pass comes every 10 ms.
  EXPECT_GE(a_ended, cut_at + 120'000 - 40);
  EXPECT_LE(a_ended, cut_at + 122'000 + 10);
  EXPECT_GE(b_ended, cut_at + 120'000 - 40);
  EXPECT_LE(b_ended, cut_at + 150'000 + 10);
  EXPECT_EQ(pair.a.Count(RbUdpEvent::kClosed), 1);
  EXPECT_EQ(pair.b.Count(RbUdpEvent::kClosed), 1);
}

TEST(RbUdpPair, AGrownWindowIsUsedInFullAndAnIdleConnectionStaysUp) {
  Pair pair({});
  ASSERT_TRUE(pair.Connect());
  const auto stream_until = [&pair](uint64_t time) {
    const size_t before = pair.b.received[kId].size();
    EXPECT_TRUE(pair.RunUntil([&] {
      if (pair.a.conn(kId)->CanTakeData()) pair.a.Send(kId, Bytes(32768));
      return pair.now == time;
    }));
    return pair.b.received[kId].size() - before;
  };
  stream_until(16'000);
  const int window = pair.a.conn(kId)->send_window;
  EXPECT_NEAR(window, 65536, 3 * 1420);
  EXPECT_GT(stream_until(17'000), 0.9 * window * 1000 / 42);

  ASSERT_TRUE(pair.RunUntil([&] { return pair.now == 400'000; }));
  EXPECT_TRUE(pair.a.conn(kId) && pair.b.conn(kId));
}

}  // namespace
}  // namespace zolcloud
