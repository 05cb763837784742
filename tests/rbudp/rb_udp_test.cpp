// One module against a peer that the test plays by hand.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "fixtures/rb_udp_endpoint.h"
#include "rbudp/rb_udp_internal.h"
#include "support/bytes.h"

namespace zolcloud {
namespace {

using Head = UdpDatagramHead;
using support::Hex;
using support::SeededBytes;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::SizeIs;

constexpr uint32_t kOurId = 0x01000000;
constexpr uint32_t kPeerId = 0x0A0B0C0D;
constexpr uint16_t kData = Head::kAck | Head::kData;
constexpr uint16_t kAnswer = Head::kAck | Head::kHeartbeat;

Bytes Packet(uint16_t flags, uint32_t sequence = 1, uint32_t ack = 1, ByteView payload = {},
             uint32_t to = kOurId, uint32_t from = kPeerId) {
  Bytes datagram(Head::kSize + payload.size());
  std::copy(payload.begin(), payload.end(), datagram.begin() + Head::kSize);
  SealRbUdpDatagram(
      {Head::kPacketFlag, to, from, sequence, ack, static_cast<uint16_t>(Head::kRut | flags)},
      datagram.data(), datagram.size());
  return datagram;
}

Head HeadOf(const Bytes& datagram) { return DecodeUdpDatagramHead(datagram).value(); }

class RbUdp : public testing::Test {
 protected:
  // The peer's first byte has the sequence after its SYN's.
  void Establish(uint32_t syn_sequence = 0, uint64_t round_trip = 100) {
    ASSERT_EQ(us_.Open(), kOurId);
    now_ += round_trip;
    us_.Input(Packet(Head::kSyn | Head::kAck, syn_sequence));
    us_.TakeSent();
  }

  // On a path that answers at once, and answers every probe by the next pass, until the round trip
  // has settled at its least.
  void EstablishAndProbe() {
    Establish(0, 0);
    for (int i = 0; i < 30; ++i) {
      us_.Pass();
      us_.Input(Packet(kAnswer));
    }
    us_.TakeSent();
  }

  // Runs a pass every 10 ms. Gives the times, from the start, of the datagrams with these flags.
  std::vector<uint64_t> Run(uint64_t millis, uint16_t flags = 0) {
    std::vector<uint64_t> times;
    for (uint64_t elapsed = 10; elapsed <= millis; elapsed += 10) {
      now_ += 10;
      us_.Pass();
      for (const Bytes& datagram : us_.TakeSent()) {
        if (HeadOf(datagram).flags == (Head::kRut | flags)) times.push_back(elapsed);
      }
    }
    return times;
  }

  // One field of each datagram sent since the last look.
  template <class Field>
  std::vector<Field> Sent(Field Head::*field, Endpoint& from) {
    std::vector<Field> values;
    for (const Bytes& datagram : from.TakeSent()) values.push_back(HeadOf(datagram).*field);
    return values;
  }
  template <class Field>
  std::vector<Field> Sent(Field Head::*field) {
    return Sent(field, us_);
  }

  LogicConn* conn() { return us_.conn(kOurId); }

  uint64_t now_ = 0;
  Endpoint us_{now_};
};

TEST_F(RbUdp, AnActiveConnectionsWholeLifeMatchesBytesWrittenByHand) {
  us_.Open();
  EXPECT_THAT(us_.TakeSent(), ElementsAre(Hex("c1efabff 00000000 00000001 00000000 00000000"
                                              "0041 ffff 75ce 1c00")));
  us_.Input(Hex("c1efabff 00000001 0d0c0b0a 10000000 01000000 0049 ffff 4cb0 1c00"));
  EXPECT_THAT(us_.TakeSent(), ElementsAre(Hex("c1efabff 0d0c0b0a 00000001 01000000 11000000"
                                              "0009 ffff 4bf0 1c00")));
  ASSERT_EQ(us_.Count(RbUdpEvent::kConnectResult), 1);
  EXPECT_EQ(us_.events[0].result, RbUdpEvent::kConnected);

  us_.Send(kOurId, Hex("616263"));
  EXPECT_THAT(us_.TakeSent(), ElementsAre(Hex("c1efabff 0d0c0b0a 00000001 01000000 11000000"
                                              "0019 0000 48e0 1f00 616263")));
  us_.Pass();
  Bytes probe = Hex("c1efabff 0d0c0b0a 00000001 04000000 11000000 0005 0000 40f2 2402");
  probe.resize(28 + 520, 0xBB);
  EXPECT_THAT(us_.TakeSent(), ElementsAre(probe));

  us_.Input(Packet(Head::kAck, 0x11, 4));
  us_.Close(kOurId);
  EXPECT_THAT(us_.TakeSent(), ElementsAre(Hex("c1efabff 0d0c0b0a 00000001 04000000 11000000"
                                              "0081 ffff 4878 1c00")));
  us_.Input(Packet(Head::kAck, 0x11, 4));
  EXPECT_EQ(conn(), nullptr);
  EXPECT_EQ(us_.Count(RbUdpEvent::kClosed), 0);
}

TEST_F(RbUdp, APassiveConnectionEchoesTheOptionBitAndIgnoresARepeatedRequest) {
  const Bytes syn = Packet(Head::kSyn | Head::kOption, 0x10, 0, {}, 0);
  const Bytes syn_ack = Hex("c1efabff 0d0c0b0a 00000001 00000000 11000000 2049 ffff 2cb0 1c00");
  us_.Input(syn);
  us_.Input(syn);
  now_ += 500;
  us_.Pass();
  EXPECT_THAT(us_.TakeSent(), ElementsAre(syn_ack, syn_ack));

  us_.Input(Packet(Head::kAck, 0x11));
  ASSERT_EQ(us_.Count(RbUdpEvent::kAccepted), 1);
  EXPECT_TRUE(us_.events[0].option);

  us_.Input(Packet(Head::kHeartbeat, 0x11));
  us_.Input(Packet(Head::kFin, 0x11));
  us_.Input(Packet(Head::kFin, 0x11));
  EXPECT_THAT(us_.TakeSent(),
              ElementsAre(Hex("c1efabff 0d0c0b0a 00000001 01000000 11000000 200d ffff 2bec 1c00"),
                          Hex("c1efabff 0d0c0b0a 00000001 01000000 11000000 2009 ffff 2bf0 1c00"),
                          Hex("c1efabff 0d0c0b0a 00000001 00000000 00000000 0009 0000 5df0 1c00")));
  EXPECT_EQ(us_.Count(RbUdpEvent::kClosed), 1);
}

// A peer gives every control packet its next sequence, so its repeated SYN+ACK carries 1.
TEST_F(RbUdp, ALostSynAckThatThePeerRepeatsWithItsNextSequenceStillOpensTheStream) {
  us_.Open();
  now_ += 500;
  us_.Pass();
  EXPECT_THAT(Sent(&Head::sequence), ElementsAre(0, 0)) << "our repeats keep sequence 0";
  // The peer's first answer, with sequence 0, was lost.
  us_.Input(Packet(Head::kSyn | Head::kAck, 1, 1));
  us_.Input(Packet(kData, 1, 1, Hex("6869")));
  EXPECT_EQ(us_.received[kOurId], Hex("6869"));
  EXPECT_THAT(Sent(&Head::acknowledgement), ElementsAre(1, 3));
}

// Only 1 is taken for a repeat: a peer whose stream begins elsewhere answers with the sequence
// before its first byte.
TEST_F(RbUdp, ThePeersFirstByteIsTheOneAfterItsSynAcksSequence) {
  const struct {
    uint32_t syn_ack_sequence, first_byte;
  } cases[] = {{0, 1}, {1, 1}, {0x10, 0x11}, {0xFFFFFFF0, 0xFFFFFFF1}, {0xFFFFFFFF, 0}};
  for (const auto& [syn_ack_sequence, first_byte] : cases) {
    SCOPED_TRACE(syn_ack_sequence);
    Endpoint us(now_);
    const uint32_t id = us.Open();
    us.TakeSent();
    us.Input(Packet(Head::kSyn | Head::kAck, syn_ack_sequence, 1, {}, id));
    us.Input(Packet(kData, first_byte, 1, Hex("6869"), id));
    EXPECT_EQ(us.received[id], Hex("6869"));
    EXPECT_THAT(Sent(&Head::acknowledgement, us), ElementsAre(first_byte, first_byte + 2));
  }
}

TEST_F(RbUdp, DropsADatagramWithAnyBitOfItsHeadFlippedOrTheWrongLength) {
  Establish();
  const Bytes sound = Packet(kData, 1, 1, Hex("61"));
  std::vector<Bytes> flawed(28 * 8, sound);
  for (size_t bit = 0; bit < flawed.size(); ++bit) flawed[bit][bit / 8] ^= 1 << bit % 8;
  for (const size_t size : {0, 27, 28, 30}) flawed.emplace_back(sound).resize(size);
  flawed.push_back(sound);
  SealRbUdpDatagram({Head::kPacketFlag, kOurId, kPeerId, 1, 1, kData}, flawed.back().data(), 29);

  testing::internal::CaptureStdout();
  for (const Bytes& datagram : flawed) {
    now_ += 1000;  // past the limit of lines
    EXPECT_FALSE(ZOL_F_RB_UDP_IsOfConnection(us_.module(), datagram));
    EXPECT_EQ(us_.Input(datagram), 1);
  }
  const std::string log = testing::internal::GetCapturedStdout();
  EXPECT_THAT(log, HasSubstr("ZOL_F_RB_UDP_PR_InputRecvUdpData ZOL_F_SYS_CheckSum fail."));
  EXPECT_THAT(log, HasSubstr("ZOL_F_RB_UDP_PR_InputRecvUdpData dwFlagRUT is 0."));
  EXPECT_THAT(us_.TakeSent(), IsEmpty());
  us_.Input(sound);
  EXPECT_EQ(us_.received[kOurId], Hex("61"));
}

TEST_F(RbUdp, LinesForFaultyDatagramsAreLimitedToTenASecond) {
  Establish();
  Bytes flawed = Packet(kData, 1, 1, Hex("61"));
  flawed[24] ^= 1;
  const auto lines_for_a_burst = [&] {
    testing::internal::CaptureStdout();
    for (int i = 0; i < 100; ++i) us_.Input(flawed);
    for (int i = 0; i < 100; ++i) us_.Input(Packet(kData, 1, 1, {}));
    for (int i = 0; i < 100; ++i) us_.Input(Packet(Head::kSyn, 0, 0, {}, 0, 1000 + i));
    const std::string log = testing::internal::GetCapturedStdout();
    return std::count(log.begin(), log.end(), '\n');
  };
  us_.module().max_peer_opened = 0;
  EXPECT_EQ(lines_for_a_burst(), 10);
  now_ += 999;
  EXPECT_EQ(lines_for_a_burst(), 0);
  now_ += 1;
  EXPECT_EQ(lines_for_a_burst(), 10);
}

TEST_F(RbUdp, AnEarlierConnectionWithTheSameIdNeitherAddsBytesNorEndsThisOne) {
  Establish();
  for (const uint16_t flags : {kData, Head::kRst, Head::kFin}) {
    us_.Input(Packet(flags, 1, 1, Hex("78"), kOurId, kPeerId + 1));
  }
  EXPECT_THAT(Sent(&Head::receiver_id), ElementsAre(kPeerId + 1)) << "the FIN's answer";
  us_.Input(Packet(kData, 1, 1, Hex("61")));
  EXPECT_EQ(us_.received[kOurId], Hex("61"));
}

TEST_F(RbUdp, AnUnansweredRequestIsSentFortyTimesAndReportedOnce) {
  us_.Open();
  const Bytes syn = us_.TakeSent().at(0);
  now_ += 500;
  us_.Pass();
  EXPECT_THAT(us_.TakeSent(), ElementsAre(syn));
  EXPECT_THAT(Run(19490, Head::kSyn), SizeIs(38));
  EXPECT_THAT(us_.events, IsEmpty());
  EXPECT_THAT(Run(10, Head::kSyn), IsEmpty());
  ASSERT_THAT(us_.events, SizeIs(1));
  EXPECT_EQ(us_.events[0].result, RbUdpEvent::kNoAnswer);
  EXPECT_EQ(conn(), nullptr);
}

TEST_F(RbUdp, ConnectionsOpenedByThePeerAreBoundedAndExpire) {
  const auto request = [this](uint32_t id) {
    return us_.Input(Packet(Head::kSyn, 0, 0, {}, 0, id));
  };
  for (uint32_t id = 1; id <= 64; ++id) ASSERT_EQ(request(id), 1);
  testing::internal::CaptureStdout();
  EXPECT_EQ(request(65), 1);
  const std::string log = testing::internal::GetCapturedStdout();
  EXPECT_THAT(log, HasSubstr("refused"));
  EXPECT_THAT(log, testing::Not(HasSubstr("fail")));
  EXPECT_THAT(us_.TakeSent(), SizeIs(64));
  EXPECT_NE(us_.Open(), 0u);
  Run(20000);
  EXPECT_EQ(us_.Count(RbUdpEvent::kClosed), 64);
  EXPECT_EQ(request(65), 1);
}

TEST_F(RbUdp, ReordersAcrossTheSequenceWrapAndDiscardsWhatFallsBehind) {
  constexpr uint32_t kFirst = 0xFFFFFFFF - 149;
  Establish(kFirst - 1);
  const Bytes stream = SeededBytes(400, 1);
  const struct {
    uint32_t offset, size, acknowledged;
  } arrivals[] = {{200, 100, 0}, {100, 100, 0},   {200, 100, 0},  {50, 100, 0},
                  {0, 100, 300}, {100, 100, 300}, {300, 100, 400}};
  for (const auto& [offset, size, acknowledged] : arrivals) {
    us_.Input(Packet(kData, kFirst + offset, 1, ByteView(stream).Sub(offset, size)));
    EXPECT_THAT(Sent(&Head::acknowledgement), ElementsAre(kFirst + acknowledged)) << offset;
  }
  EXPECT_EQ(us_.received[kOurId], stream);
  EXPECT_EQ(us_.Count(RbUdpEvent::kDataAvailable), 2);
  EXPECT_THAT(conn()->receive_cache, IsEmpty());
}

TEST_F(RbUdp, TheCacheHoldsNoMoreThanTheWindow) {
  Establish();
  const Bytes payload(1000);
  us_.Input(Packet(kData, 1 + 65536, 1, payload));
  EXPECT_THAT(conn()->receive_cache, IsEmpty());
  for (uint32_t overlapping = 2; overlapping < 1000; ++overlapping) {
    us_.Input(Packet(kData, overlapping, 1, payload));
  }
  EXPECT_THAT(conn()->receive_cache, SizeIs(65));
}

TEST_F(RbUdp, SendsWithinTheWindowAndReportsRoomOnce) {
  Establish();
  us_.Send(kOurId, Bytes(3000));
  EXPECT_THAT(Sent(&Head::packet_size), ElementsAre(548, 548, 548, 548, 548, 428));
  us_.Send(kOurId, Bytes(520 * 22));
  EXPECT_THAT(us_.TakeSent(), SizeIs(8));  // 7160 of 7168 bytes in flight, 7280 waiting
  EXPECT_FALSE(conn()->CanTakeData());

  us_.Input(Packet(Head::kAck, 1, 7162));  // more than was sent
  EXPECT_THAT(us_.TakeSent(), IsEmpty());
  us_.Input(Packet(Head::kAck, 1, 521));
  us_.Input(Packet(Head::kAck, 1, 1041));
  EXPECT_THAT(Sent(&Head::sequence), ElementsAre(7161, 7681));
  EXPECT_EQ(us_.Count(RbUdpEvent::kSendSpace), 1);
}

TEST_F(RbUdp, RetransmitsOnceAfterThreeDuplicateAcknowledgements) {
  Establish();
  us_.Send(kOurId, Bytes(1040));
  const Bytes first = us_.TakeSent().at(0);
  for (int count = 1; count <= 7; ++count) {
    us_.Input(Packet(Head::kAck));
    EXPECT_EQ(us_.TakeSent(), std::vector<Bytes>(count == 3, first)) << count;
  }
}

TEST_F(RbUdp, RetransmitsAfterThreeRoundTripsAndOneMoreEachTime) {
  Establish();
  us_.Send(kOurId, Bytes(1));
  us_.TakeSent();
  EXPECT_THAT(Run(2000, kData), ElementsAre(300, 700, 1200, 1800));
}

TEST_F(RbUdp, InstantHeartbeatAnswersDoNotWearTheRetransmissionTimeDown) {
  EstablishAndProbe();
  us_.Send(kOurId, Bytes(1));
  us_.TakeSent();
  EXPECT_THAT(Run(70, kData), ElementsAre(30, 70));
}

TEST_F(RbUdp, AfterFiveHundredRetransmissionsSendingStallsUntilAHeartbeatIsAnswered) {
  EstablishAndProbe();
  us_.Send(kOurId, Bytes(1));
  us_.TakeSent();
  conn()->send_list.front().times_resent = 499;
  EXPECT_THAT(Run(1000, kData), ElementsAre(30));
  EXPECT_TRUE(conn()->heartbeat_outstanding);
  us_.Input(Packet(kAnswer));
  EXPECT_THAT(Run(40, kData), SizeIs(1));
}

TEST_F(RbUdp, AdjustsTheWindowOnceASecond) {
  Establish();
  us_.Pass();
  enum Second { kIdle, kClean, kLossy };
  const std::pair<Second, int> seconds[] = {
      {kClean, 8728},  {kIdle, 8728},   {kClean, 10288}, {kLossy, 9768}, {kLossy, 9248},
      {kClean, 10808}, {kLossy, 10288}, {kLossy, 9768},  {kLossy, 7688}, {kClean, 8208},
      {kLossy, 7688},  {kLossy, 7168},  {kLossy, 5088},  {kLossy, 4568}, {kLossy, 4048},
      {kLossy, 3640},  {kLossy, 3640}};
  uint32_t sequence = 1;
  for (const auto& [second, window] : seconds) {
    if (second != kIdle) {
      us_.Send(kOurId, Bytes(1));
      for (int i = 0; second == kLossy && i < 3; ++i) us_.Input(Packet(Head::kAck, 1, sequence));
      us_.Input(Packet(Head::kAck, 1, ++sequence));
    }
    Run(1000);
    ASSERT_EQ(conn()->send_window, window) << "after " << now_;
  }
}

// A path for the probe for the largest payload. It takes half the round trip each way and drops
// datagrams above its largest size, and its peer answers each probe that arrives, with a bare head
// as the devices do, or with the probe's bytes. Lost is asked for each probe that the path could
// carry, then for its answer. Lateness and doubling are asked with the probe's place in the order
// sent; a doubled answer comes again 10 ms later, or as set. The handshake takes the round trip, or
// longer where its first packets were lost.
struct ProbePath {
  uint64_t round_trip = 100;
  std::optional<uint64_t> handshake;
  size_t largest_datagram = 65535;
  bool echo = false;
  std::function<bool()> lost = [] { return false; };
  std::function<int64_t(size_t)> lateness = [](size_t) { return 0; };  // against the round trip
  std::function<bool(size_t)> doubled = [](size_t) { return false; };
  uint64_t copy_lag = 10;
  uint64_t pass_ms = 10;  // how often the connection is run
};

struct ProbeOutcome {
  bool ended = false;
  int mss = 0;
  std::vector<int> probed;  // the sizes, in the order sent
  uint64_t took = 0;        // from the first probe to the end of the probe
  int lost = 0;             // probes and answers, until then
};

// The handshake takes time too, as on a real path, so the connection knows a round trip.
ProbeOutcome RunProbe(uint64_t& now, const ProbePath& path) {
  Endpoint us(now);
  const uint32_t id = us.Open();
  for (const uint64_t answered = now + path.handshake.value_or(path.round_trip); now < answered;
       now += 10) {
    us.Pass();
  }
  us.Input(Packet(Head::kSyn | Head::kAck, 0, 1, {}, id));
  us.TakeSent();
  ProbeOutcome outcome;
  std::optional<uint64_t> first;
  std::multimap<uint64_t, Bytes> answers;  // by arrival
  for (const uint64_t end = now + 600'000; now < end && us.conn(id)->probing;) {
    now += path.pass_ms;
    us.Pass();
    for (auto due = answers.begin(); due != answers.end() && due->first <= now;) {
      us.Input(due->second);
      due = answers.erase(due);
    }
    for (const Bytes& datagram : us.TakeSent()) {
      if (HeadOf(datagram).flags != (Head::kRut | Head::kHeartbeat) ||
          datagram.size() <= Head::kSize) {
        continue;
      }
      if (!first) first = now;
      const size_t probe = outcome.probed.size();
      outcome.probed.push_back(static_cast<int>(datagram.size() - Head::kSize));
      if (datagram.size() > path.largest_datagram) continue;
      if (path.lost() || path.lost()) {
        ++outcome.lost;
        continue;
      }
      const Bytes payload =
          path.echo ? Bytes(datagram.begin() + Head::kSize, datagram.end()) : Bytes();
      const uint64_t arrival = now + path.round_trip + path.lateness(probe);
      answers.emplace(arrival, Packet(kAnswer, 1, 1, payload, id));
      if (path.doubled(probe)) {
        answers.emplace(arrival + path.copy_lag, Packet(kAnswer, 1, 1, payload, id));
      }
    }
  }
  outcome.ended = !us.conn(id)->probing;
  outcome.mss = us.conn(id)->mss;
  outcome.took = now - first.value_or(now);
  return outcome;
}

// On a path that takes datagrams of up to 1400 bytes the largest probe that passes has 1320 bytes.
// Where the round trip is longer than the repeat, answers come after it.
TEST_F(RbUdp, TheProbeRaisesThePayloadOnlyToSizesThatWereAnswered) {
  const struct {
    uint64_t round_trip;
    bool echo;
  } cases[] = {{600, false}, {4500, false}, {9000, false}, {600, true}, {4500, true}};
  for (const auto& [round_trip, echo] : cases) {
    SCOPED_TRACE(testing::Message() << round_trip << (echo ? " echo" : " bare"));
    ProbePath path;
    path.round_trip = round_trip;
    path.largest_datagram = 1400;
    path.echo = echo;
    const ProbeOutcome outcome = RunProbe(now_, path);
    ASSERT_TRUE(outcome.ended);
    EXPECT_EQ(outcome.mss, 1320);
    EXPECT_THAT(outcome.probed, testing::Contains(1420));
    // Every probe is sent again only once its answer is overdue.
    EXPECT_LE(outcome.probed.size(), 9u + 3u * (round_trip / 4000 + 1) * 4u);
  }
}

// Lost probes make sizes fail while answers for them are still on the way, and answers come up to
// a tenth of a second early or late. No answer is taken for a larger size than its own.
TEST_F(RbUdp, UnderLossAndJitterTheProbeStillRaisesThePayloadOnlyToSizesThatPassed) {
  for (const uint64_t round_trip : {600, 2500, 4500, 9000}) {
    for (const size_t largest_datagram : {748, 1400}) {
      for (const double loss : {0.02, 0.1}) {
        for (uint32_t seed = 1; seed <= 25; ++seed) {
          SCOPED_TRACE(testing::Message() << round_trip << " ms, " << largest_datagram
                                          << " bytes, loss " << loss << ", seed " << seed);
          std::mt19937 random(seed);
          ProbePath path;
          path.round_trip = round_trip;
          path.largest_datagram = largest_datagram;
          path.lost = [&] { return std::bernoulli_distribution(loss)(random); };
          path.lateness = [&](size_t) {
            return std::uniform_int_distribution<int64_t>(-100, 100)(random);
          };
          ASSERT_LE(RunProbe(now_, path).mss, static_cast<int>(largest_datagram) - 28);
        }
      }
    }
  }
}

// A device's answer does not say which probe it answers. On a path that carries 1320 bytes and not
// 1420, an answer that comes twice or seconds late, a round trip that grows while the probe runs,
// or answers that overtake each other never raise the payload above what passed. (The fifth probe's
// answer 4.5 s late comes just as the tenth probe's would, so it is left out: it cannot be told
// from a path that lost the fifth's answer and carries the tenth, where the payload must reach
// 1420.) The first probe's answer may come late, just after its repeat and before the repeat's
// answer: taken for the repeat, it must not make the round trip look shorter.
TEST_F(RbUdp, AnswersThatComeTwiceLateOrOutOfOrderRaiseThePayloadOnlyToSizesThatPassed) {
  struct Road {
    std::string name;
    uint64_t round_trip;
    std::function<int64_t(size_t)> lateness = [](size_t) { return 0; };
    std::function<bool(size_t)> doubled = [](size_t) { return false; };
  };
  std::vector<Road> roads;
  for (const uint64_t round_trip : {100, 600, 4500}) {
    for (const size_t probe : {0, 4}) {
      roads.push_back({testing::PrintToString(round_trip) + " ms, answer " +
                           testing::PrintToString(probe) + " doubled",
                       round_trip, [](size_t) { return 0; },
                       [probe](size_t index) { return index == probe; }});
    }
  }
  for (const int64_t delay : {4050, 4500, 6000}) {
    for (const size_t probe : {0, 4, 8}) {
      if (delay == 4500 && probe == 4) continue;
      roads.push_back({"answer " + testing::PrintToString(probe) + " " +
                           testing::PrintToString(delay) + " ms late",
                       100, [=](size_t index) { return index == probe ? delay : 0; }});
    }
  }
  const struct {
    uint64_t round_trip;
    int64_t delay;
  } early_firsts[] = {{100, 3950}, {100, 3960}, {300, 3850}, {300, 3890}, {600, 3750}, {600, 3790}};
  for (const auto& [round_trip, delay] : early_firsts) {
    roads.push_back({"answer 0 " + testing::PrintToString(delay) + " ms late, round trip " +
                         testing::PrintToString(round_trip) + " ms",
                     round_trip, [delay = delay](size_t index) { return index == 0 ? delay : 0; }});
  }
  for (const int64_t grown : {4100, 4500, 5000, 6000, 9000}) {
    for (const size_t from : {1, 4, 8}) {
      roads.push_back({"round trip " + testing::PrintToString(grown) + " ms from probe " +
                           testing::PrintToString(from),
                       100, [=](size_t index) { return index >= from ? grown - 100 : 0; }});
    }
  }
  for (const Road& road : roads) {
    SCOPED_TRACE(road.name);
    ProbePath path;
    path.round_trip = road.round_trip;
    path.largest_datagram = 1400;
    path.lateness = road.lateness;
    path.doubled = road.doubled;
    const ProbeOutcome outcome = RunProbe(now_, path);
    EXPECT_TRUE(outcome.ended);
    EXPECT_LE(outcome.mss, 1320);
  }
  for (const int64_t jitter : {1000, 1500, 2000}) {
    for (const uint64_t round_trip : {2500, 4500, 9000}) {
      for (uint32_t seed = 1; seed <= 50; ++seed) {
        SCOPED_TRACE(testing::Message()
                     << round_trip << " ms, jitter " << jitter << ", seed " << seed);
        std::mt19937 random(seed);
        ProbePath path;
        path.round_trip = round_trip;
        path.largest_datagram = 1400;
        path.lateness = [&](size_t) {
          return std::uniform_int_distribution<int64_t>(-jitter, jitter)(random);
        };
        EXPECT_LE(RunProbe(now_, path).mss, 1320);
      }
    }
  }
}

// On a path whose round trip hardly varies, a copy that comes a few milliseconds after its original
// is taken on a pass after it, sooner than the next probe could be answered, and so for a copy.
TEST_F(RbUdp, OnASteadyShortPathACopyJustAfterItsOriginalCountsForNothing) {
  const struct {
    uint64_t round_trip;
    uint64_t pass_ms;
  } paths[] = {{12, 10}, {15, 10}, {20, 10}, {30, 10}, {20, 5}};
  for (const auto& [round_trip, pass_ms] : paths) {
    for (uint64_t lag = 1; lag < 10; ++lag) {
      for (size_t copied = 0; copied < 10; ++copied) {
        SCOPED_TRACE(testing::Message() << round_trip << " ms, passes " << pass_ms
                                        << " ms, copy of " << copied << " " << lag << " ms late");
        ProbePath path;
        path.round_trip = round_trip;
        path.pass_ms = pass_ms;
        path.largest_datagram = 1400;
        path.doubled = [copied = copied](size_t probe) { return probe == copied; };
        path.copy_lag = lag;
        EXPECT_LE(RunProbe(now_, path).mss, 1320);
      }
    }
  }
}

// Ten sizes from 520 to 1420, on a path that carries them all. A probe or answer that is lost costs
// the repeat of the probe, four seconds later, and no more; also where answers come after the
// repeat, and the lost one may be a repeat that was not needed. (Beyond 8 s the third repeat goes
// before the answer to the first, and a size fails.)
TEST_F(RbUdp, ALostProbeOrAnswerCostsOnlyTheRepeatOfTheProbe) {
  for (const uint64_t round_trip : {100, 2500, 4500, 7000}) {
    ProbePath path;
    path.round_trip = round_trip;
    const ProbeOutcome whole = RunProbe(now_, path);
    ASSERT_TRUE(whole.ended);
    EXPECT_EQ(whole.took, 10 * round_trip);
    for (const int lost : {0, 1, 2, 9, 16, 19}) {  // 2 k is the k-th probe sent, 2 k + 1 its answer
      SCOPED_TRACE(testing::Message() << round_trip << " ms, lost " << lost);
      path.lost = [lost, asked = 0]() mutable { return asked++ == lost; };
      const ProbeOutcome outcome = RunProbe(now_, path);
      ASSERT_TRUE(outcome.ended);
      EXPECT_EQ(outcome.mss, 1420);
      EXPECT_LE(outcome.took, whole.took + 4000);
      EXPECT_LE(outcome.probed.size(), whole.probed.size() + 1);
      if (round_trip == 100) {
        EXPECT_EQ(outcome.took, 5000u);
        EXPECT_EQ(outcome.probed.size(), 11u);
      }
    }
  }
  // A handshake whose first SYN or SYN+ACK was lost seems to take longer than the round trip. That
  // costs the probe nothing, also where the first probe is lost as well.
  const struct {
    uint64_t handshake;
    bool first_lost;
    uint64_t took;
    size_t probes;
  } handshakes[] = {{400, false, 1000, 10},
                    {1100, false, 1000, 10},
                    {3100, false, 1000, 10},
                    {600, true, 5000, 11},
                    {2600, true, 5000, 11}};
  for (const auto& [handshake, first_lost, took, probes] : handshakes) {
    SCOPED_TRACE(testing::Message()
                 << "handshake " << handshake << " ms" << (first_lost ? ", first probe lost" : ""));
    ProbePath path;
    path.handshake = handshake;
    path.lost = [first_lost = first_lost, asked = 0]() mutable {
      return first_lost && asked++ == 0;
    };
    const ProbeOutcome outcome = RunProbe(now_, path);
    ASSERT_TRUE(outcome.ended);
    EXPECT_EQ(outcome.mss, 1420);
    EXPECT_EQ(outcome.took, took);
    EXPECT_EQ(outcome.probed.size(), probes);
  }
}

// Round trips that vary by tens of milliseconds, as they do on most paths, cost no repeats: a copy
// of an answer would follow its original within milliseconds, and a probe whose size may be too
// large for the path is never taken for answered on that account.
TEST_F(RbUdp, WhereRoundTripsVaryByTensOfMillisecondsTheProbeNeedsNoRepeats) {
  const struct {
    uint64_t round_trip;
    int64_t jitter;
  } paths[] = {{20, 15}, {40, 30}, {40, 40}, {100, 50}, {100, 80}, {300, 150}};
  for (const auto& [round_trip, jitter] : paths) {
    for (const size_t largest_datagram : {size_t{65535}, size_t{1400}}) {
      SCOPED_TRACE(testing::Message() << round_trip << " ms, jitter " << jitter << ", "
                                      << largest_datagram << " bytes");
      std::mt19937 random(static_cast<uint32_t>(round_trip * 1000 + jitter));
      constexpr int kLinks = 500;
      uint64_t took = 0;
      for (int link = 0; link < kLinks; ++link) {
        ProbePath path;
        path.round_trip = round_trip;
        path.handshake = 100;
        path.largest_datagram = largest_datagram;
        path.lateness = [&, jitter = jitter](size_t) {
          return std::uniform_int_distribution<int64_t>(-jitter, jitter)(random);
        };
        const ProbeOutcome outcome = RunProbe(now_, path);
        ASSERT_TRUE(outcome.ended);
        ASSERT_EQ(outcome.mss, largest_datagram == 1400 ? 1320 : 1420) << "link " << link;
        took += outcome.took;
      }
      if (largest_datagram != 1400) {
        EXPECT_LE(took / kLinks, 5000u);
      }
    }
  }
}

// On a path of a millisecond, answers are taken on passes up to 10 ms apart, at either end, so the
// round trips that they show vary by a few milliseconds. That is no reason to doubt them.
// Nor is an answer a millisecond sooner than any before it a copy, where answers come as often.
TEST_F(RbUdp, OnAShortPathWhoseAnswersComeOnPassesTheProbeNeedsNoRepeat) {
  const struct {
    const char* name;
    std::function<int64_t(size_t)> lateness;
  } roads[] = {
      {"every other answer 2 ms late", [](size_t probe) { return probe % 2 ? 2 : 0; }},
      {"every other answer 3 ms late", [](size_t probe) { return probe % 2 ? 3 : 0; }},
      {"every other answer 4 ms late", [](size_t probe) { return probe % 2 ? 4 : 0; }},
      {"the first three answers 1 ms late", [](size_t probe) { return probe < 3 ? 1 : 0; }}};
  for (const auto& [name, lateness] : roads) {
    SCOPED_TRACE(name);
    ProbePath path;
    path.round_trip = 1;
    path.pass_ms = 1;
    path.lateness = lateness;
    const ProbeOutcome outcome = RunProbe(now_, path);
    ASSERT_TRUE(outcome.ended);
    EXPECT_EQ(outcome.mss, 1420);
    EXPECT_EQ(outcome.probed.size(), 10u);
  }
}

// Also after a handshake whose first SYN was lost, as one in five is at 10% loss.
TEST_F(RbUdp, UnderRandomLossEveryProbeReachesTheLargestPayloadAndEachLossCostsOneRepeat) {
  for (const std::optional<uint64_t> handshake : {std::optional<uint64_t>(), {600}, {2600}}) {
    for (const double loss : {0.02, 0.05, 0.1}) {
      uint64_t took = 0;
      constexpr uint32_t kSeeds = 200;
      for (uint32_t seed = 1; seed <= kSeeds; ++seed) {
        SCOPED_TRACE(testing::Message()
                     << loss << " seed " << seed << " handshake " << handshake.value_or(100));
        std::mt19937 random(seed);
        ProbePath path;
        path.handshake = handshake;
        path.lost = [&] { return std::bernoulli_distribution(loss)(random); };
        const ProbeOutcome outcome = RunProbe(now_, path);
        ASSERT_TRUE(outcome.ended);
        EXPECT_EQ(outcome.mss, 1420);
        // Three losses in a row at one size fail it, and the size below is probed once more.
        EXPECT_LE(outcome.took, 1000 + 4000 * outcome.lost + 200 * (outcome.lost / 3));
        took += outcome.took;
      }
      std::cout << "loss " << loss << ", handshake " << handshake.value_or(100)
                << " ms: " << took / kSeeds << " ms on average\n";
    }
  }
}

// On a path of a few milliseconds, run every millisecond as the server runs it, the answer to a
// probe's repeat comes a millisecond or two before the next probe's. A lost probe then casts no
// doubt on that next answer, as the late answer that the repeat's may have been, and costs only its
// repeat, bar a few links.
TEST_F(RbUdp, OnAPathOfAFewMillisecondsALostProbeCostsItsRepeat) {
  for (const uint64_t round_trip : {1, 2, 5}) {
    SCOPED_TRACE(testing::Message() << round_trip << " ms");
    uint64_t took = 0;
    constexpr uint32_t kSeeds = 200;
    for (uint32_t seed = 1; seed <= kSeeds; ++seed) {
      std::mt19937 random(seed);
      ProbePath path;
      path.round_trip = round_trip;
      path.pass_ms = 1;
      path.lost = [&] { return std::bernoulli_distribution(0.02)(random); };
      const ProbeOutcome outcome = RunProbe(now_, path);
      ASSERT_TRUE(outcome.ended);
      EXPECT_EQ(outcome.mss, 1420) << "seed " << seed;
      took += outcome.took;
    }
    EXPECT_LE(took / kSeeds, 5000u);
  }
}

// Three loss seconds in a row lower the threshold below the window when ten loss-free seconds came
// before them.
TEST_F(RbUdp, ARunOfLossesAfterTenCleanSecondsLowersTheThreshold) {
  const struct {
    int clean_seconds;
    int threshold;
  } cases[] = {
      {9, 65536}, {10, 7168 + 10 * 1560 - 3 * 520 - 520}, {14, 7168 + 14 * 1560 - 3 * 520 - 520}};
  for (const auto& [clean_seconds, threshold] : cases) {
    SCOPED_TRACE(clean_seconds);
    Endpoint us(now_);
    const uint32_t id = us.Open();
    us.Input(Packet(Head::kSyn | Head::kAck, 0, 1, {}, id));
    us.Pass();
    uint32_t sequence = 1;
    const auto second = [&](bool lossy) {
      us.Send(id, Bytes(1));
      for (int i = 0; lossy && i < 3; ++i) us.Input(Packet(Head::kAck, 1, sequence, {}, id));
      us.Input(Packet(Head::kAck, 1, ++sequence, {}, id));
      for (int i = 0; i < 100; ++i) now_ += 10, us.Pass();
    };
    for (int i = 0; i < clean_seconds; ++i) second(false);
    for (int i = 0; i < 3; ++i) second(true);
    EXPECT_EQ(us.conn(id)->window_threshold, threshold);
  }
}

TEST_F(RbUdp, ASilentPeerIsResetTwoMinutesAfterTheFirstUnansweredHeartbeat) {
  EstablishAndProbe();
  EXPECT_THAT(Run(38000, Head::kHeartbeat), ElementsAre(30000, 34000, 38000));
  us_.Input(Packet(kAnswer));
  EXPECT_THAT(Run(30000, Head::kHeartbeat), ElementsAre(30000));
  EXPECT_THAT(Run(130000, Head::kRst), ElementsAre(120000));
  EXPECT_EQ(us_.Count(RbUdpEvent::kClosed), 1);
}

TEST_F(RbUdp, HeartbeatsComeSoonerWhileDataWaits) {
  EstablishAndProbe();
  us_.Send(kOurId, Bytes(20000));
  EXPECT_THAT(Run(7000, Head::kHeartbeat), ElementsAre(2000, 6000));
}

TEST_F(RbUdp, ClosingBeforeTheAnswerResetsAndAPeersResetIsReported) {
  us_.Close(us_.Open());
  EXPECT_THAT(Sent(&Head::flags), ElementsAre(0x4100, 0x2100));
  EXPECT_THAT(us_.events, IsEmpty());

  const uint32_t id = us_.Open();
  us_.Input(Packet(Head::kSyn | Head::kAck, 0, 1, {}, id));
  us_.Input(Packet(Head::kRst, 1, 1, {}, id));
  EXPECT_EQ(us_.Count(RbUdpEvent::kClosed), 1);
  EXPECT_EQ(us_.module().connections->items_in_use, 0u);
}

TEST_F(RbUdp, WhileOpeningAResetOrDataOfAnEarlierConnectionWithTheSameIdIsIgnored) {
  us_.Open();
  us_.TakeSent();
  us_.Input(Packet(kData, 40, 7, Hex("78"), kOurId, kPeerId + 1));
  us_.Input(Packet(Head::kRst, 41, 7, {}, kOurId, kPeerId + 1));
  ASSERT_NE(conn(), nullptr);
  EXPECT_THAT(us_.events, IsEmpty());
  EXPECT_THAT(us_.TakeSent(), IsEmpty());

  us_.Input(Packet(Head::kSyn | Head::kAck));
  us_.Input(Packet(kData, 1, 1, Hex("61")));
  EXPECT_EQ(us_.received[kOurId], Hex("61"));
}

// A device keeps a connection for minutes after a session has gone, and drops a request that
// repeats its id.
TEST(RbUdpIds, ModulesOfOneProcessOpenWithIdsThatNoneOfTheOthersUsed) {
  std::set<uint32_t> ids;
  for (int session = 0; session < 200; ++session) {
    auto module = ZOL_F_RB_UDP_CreateRbUdpModule([](const RbUdpPeer&, ByteView, RbUdpSendKind) {});
    ASSERT_NE(module, nullptr);
    const uint32_t id = ZOL_F_RB_UDP_SetupLogicConnect(*module, Endpoint::kPeer);
    EXPECT_NE(id, 0u);
    EXPECT_TRUE(ids.insert(id).second) << std::hex << id << " again in session " << session;
    ZOL_F_RB_UDP_DestroyRbUdpModule(module);
  }
}

// Far more modules than there are generations, each with a few connections, and then as many
// again while half of them are still open.
TEST(RbUdpIds, NoIdIsHeldTwiceAmongTheLiveConnectionsOfTheProcess) {
  std::vector<std::unique_ptr<RbUdpModule>> modules;
  std::map<uint32_t, int> live;  // id: the module that holds it
  const auto open = [&](int count) {
    for (int i = 0; i < count; ++i) {
      modules.push_back(
          ZOL_F_RB_UDP_CreateRbUdpModule([](const RbUdpPeer&, ByteView, RbUdpSendKind) {}));
      for (int connection = 0; connection < 3; ++connection) {
        const uint32_t id = ZOL_F_RB_UDP_SetupLogicConnect(*modules.back(), Endpoint::kPeer);
        ASSERT_NE(id, 0u);
        const auto [held, added] = live.emplace(id, static_cast<int>(modules.size()) - 1);
        ASSERT_TRUE(added) << std::hex << id << " of module " << held->second << " given again";
      }
    }
  };
  open(600);
  for (size_t module = 0; module < modules.size(); module += 2) {
    for (auto held = live.begin(); held != live.end();) {
      held = held->second == static_cast<int>(module) ? live.erase(held) : std::next(held);
    }
    ZOL_F_RB_UDP_DestroyRbUdpModule(modules[module]);
  }
  open(600);
  for (auto& module : modules) ZOL_F_RB_UDP_DestroyRbUdpModule(module);
}

TEST_F(RbUdp, FinIsRepeatedForAMinuteWhateverElseThePeerSends) {
  EstablishAndProbe();
  us_.Close(kOurId);
  us_.Input(Packet(kData, 1, 1, Hex("61")));
  us_.Input(Packet(kAnswer));
  us_.TakeSent();
  EXPECT_THAT(Run(70000, Head::kFin), SizeIs(119));
  EXPECT_EQ(conn(), nullptr);
}

TEST_F(RbUdp, AClosedConnectionKeepsNothingNewAndWaitsOnlyWhileThePeerTakesData) {
  EstablishAndProbe();
  us_.Send(kOurId, Bytes(3000));
  us_.Close(kOurId);
  us_.TakeSent();
  EXPECT_EQ(us_.Send(kOurId, Bytes(1)), 0);
  us_.Input(Packet(kData, 1, 1, Bytes(10)));
  us_.Input(Packet(kData, 21, 1, Bytes(10)));
  EXPECT_THAT(Sent(&Head::acknowledgement), ElementsAre(11, 31));
  EXPECT_TRUE(conn()->receive_buffer.empty() && conn()->receive_cache.empty());

  for (int i = 0; i < 2; ++i) {
    EXPECT_THAT(Run(100000, Head::kFin), IsEmpty());
    us_.Input(Packet(kAnswer, 31, 1421));  // news only the first time
  }
  EXPECT_THAT(Run(30000, Head::kRst), ElementsAre(20000));
  EXPECT_EQ(us_.Count(RbUdpEvent::kClosed), 0);
}

// Our FIN after three bytes, with ids kOurId and kPeerId.
const char kFinAfterThreeBytes[] =
    "c1efabff 0d0c0b0a 00000001 04000000 01000000 0081 ffff 5878 1c00";

// Opens with a round trip of 100 ms, sends three bytes, which the peer acknowledges a round trip
// later, and closes. The FIN goes at once.
void CloseAfterThreeBytes(Endpoint& us, uint64_t& now) {
  const uint32_t id = us.Open();
  now += 100;
  us.Input(Packet(Head::kSyn | Head::kAck, 0, 1, {}, id));
  us.Send(id, Hex("616263"));
  now += 100;
  us.Input(Packet(Head::kAck, 1, 4, {}, id));
  us.TakeSent();
  us.Close(id);
  ASSERT_THAT(us.TakeSent(), ElementsAre(Hex(kFinAfterThreeBytes)));
}

// The peer's answer to a FIN repeats its last acknowledgement. One that comes sooner than the least
// round trip after the FIN (here 100 ms) left the peer before the FIN came: the FIN goes on as the
// connection would have sent it, until an acknowledgement comes that may be the answer.
TEST_F(RbUdp, AFinLostBehindACopyOfTheLastAckIsRepeatedUntilItsAnswerMayHaveCome) {
  CloseAfterThreeBytes(us_, now_);
  now_ += 5;
  us_.Input(Packet(Head::kAck, 1, 4));
  EXPECT_EQ(conn(), nullptr);
  EXPECT_EQ(us_.Count(RbUdpEvent::kClosed), 0);
  now_ += 490;
  us_.Pass();
  EXPECT_THAT(us_.TakeSent(), IsEmpty());
  now_ += 5;
  us_.Pass();
  EXPECT_THAT(us_.TakeSent(), ElementsAre(Hex(kFinAfterThreeBytes)));

  now_ += 99;  // one more copy, still too soon
  us_.Input(Packet(Head::kAck, 1, 4));
  EXPECT_THAT(us_.TakeSent(), IsEmpty());
  now_ += 401;
  us_.Pass();
  EXPECT_THAT(us_.TakeSent(), ElementsAre(Hex(kFinAfterThreeBytes)));
  now_ += 100;
  us_.Input(Packet(Head::kAck, 1, 4));
  EXPECT_THAT(us_.TakeSent(), IsEmpty());
  EXPECT_THAT(Run(60000, Head::kFin), IsEmpty());
  us_.Input(Packet(Head::kHeartbeat));
  EXPECT_THAT(us_.TakeSent(), IsEmpty());
}

// The answer to data sent again just before the FIN can come as late as the FIN's own, so then only
// the answer to a FIN sent again ends the repeats.
TEST_F(RbUdp, WhenDataWentAgainJustBeforeTheFinOnlyTheAnswerToARepeatEndsTheRepeats) {
  Establish();
  us_.Send(kOurId, Hex("616263"));
  us_.Close(kOurId);
  us_.TakeSent();
  EXPECT_THAT(Run(300, kData), ElementsAre(300));
  now_ += 10;
  us_.Input(Packet(Head::kAck, 1, 4));  // answers the first copy
  EXPECT_THAT(us_.TakeSent(), ElementsAre(Hex(kFinAfterThreeBytes)));
  now_ += 100;
  us_.Input(Packet(Head::kAck, 1, 4));  // answers the second copy, or the FIN
  EXPECT_EQ(conn(), nullptr);
  EXPECT_THAT(Run(500, Head::kFin), ElementsAre(400));
  now_ += 100;
  us_.Input(Packet(Head::kAck, 1, 4));
  EXPECT_THAT(Run(60000, Head::kFin), IsEmpty());
}

TEST_F(RbUdp, AFinThatIsNeverAnsweredGoesForAMinuteAlsoAfterACopyOfTheLastAck) {
  CloseAfterThreeBytes(us_, now_);
  now_ += 5;
  us_.Input(Packet(Head::kAck, 1, 4));
  EXPECT_THAT(Run(70000, Head::kFin), SizeIs(119));
}

// An acknowledgement that may answer the connection's FIN may also be a late copy, so what the peer
// still sends for the connection gets our FIN again, repeated as the connection repeated it, until
// the answer to that comes. The answer is not answered.
TEST_F(RbUdp, APeerThatStillSendsForAClosedConnectionGetsItsFinAgainUntilItAnswers) {
  const struct {
    const char* name;
    Bytes datagram;
  } cases[] = {{"heartbeat", Packet(Head::kHeartbeat)},
               {"probe", Packet(Head::kHeartbeat, 1, 4, Bytes(520, 0xBB))},
               {"heartbeat answer", Packet(kAnswer, 1, 4)},
               {"data", Packet(kData, 1, 4, Hex("78"))},
               {"an ACK of less than all", Packet(Head::kAck, 1, 2)}};
  // The connection's own, and the bare one of a peer that no longer holds it.
  const Bytes answers[] = {Packet(Head::kAck, 1, 4), Packet(Head::kAck, 0, 0)};
  for (const auto& [name, datagram] : cases) {
    for (const Bytes& answer : answers) {
      SCOPED_TRACE(testing::Message() << name << ", answered by " << HeadOf(answer).sequence);
      Endpoint us(now_);
      CloseAfterThreeBytes(us, now_);
      now_ += 100;
      us.Input(Packet(Head::kAck, 1, 4));  // it may answer the FIN
      ASSERT_EQ(us.conn(kOurId), nullptr);
      us.Input(Packet(Head::kAck, 1, 4));  // and so may this copy
      now_ += 1000;
      us.Pass();
      EXPECT_THAT(us.TakeSent(), IsEmpty());
      us.Input(datagram);
      EXPECT_THAT(us.TakeSent(), ElementsAre(Hex(kFinAfterThreeBytes)));
      now_ += 499;
      us.Input(datagram);
      us.Pass();
      EXPECT_THAT(us.TakeSent(), IsEmpty());
      now_ += 1;
      us.Pass();
      EXPECT_THAT(us.TakeSent(), ElementsAre(Hex(kFinAfterThreeBytes)));
      now_ += 100;
      us.Input(answer);
      now_ += 1000;
      us.Input(datagram);
      us.Pass();
      EXPECT_THAT(us.TakeSent(), IsEmpty());
      EXPECT_EQ(us.module().closed.size(), 0u);
    }
  }
}

// The ids tell the closed connection's peer, as they tell a live one's, wherever it now sends from,
// and the FIN goes there. Nothing of another connection's is taken for it. Its own peer's FIN or
// reset ends it; the FIN gets the answer that it always got.
TEST_F(RbUdp, OnlyTheClosedConnectionsOwnPeerIsAnsweredWhereverItIsAndItsFinOrResetEndsIt) {
  CloseAfterThreeBytes(us_, now_);
  now_ += 100;
  us_.Input(Packet(Head::kAck, 1, 4));
  now_ += 1000;
  const Bytes heartbeat = Packet(Head::kHeartbeat);
  us_.Input(Packet(Head::kHeartbeat, 1, 4, {}, kOurId, kPeerId + 1));
  us_.Input(Packet(Head::kHeartbeat | Head::kUnreliable, 1, 4));
  EXPECT_THAT(us_.TakeSent(), IsEmpty());
  us_.Input(Packet(Head::kFin, 1, 4, {}, kOurId, kPeerId + 1));
  EXPECT_THAT(Sent(&Head::receiver_id), ElementsAre(kPeerId + 1));

  RbUdpPeer other_address = Endpoint::kPeer;
  other_address.address += 1;
  RbUdpPeer other_port = Endpoint::kPeer;
  other_port.port += 1;
  for (const RbUdpPeer& from : {other_address, other_port, Endpoint::kPeer}) {
    SCOPED_TRACE(testing::Message() << std::hex << from.address << ":" << std::dec << from.port);
    const auto fin = testing::Pair(from, Hex(kFinAfterThreeBytes));
    us_.Input(heartbeat, from);
    EXPECT_THAT(us_.TakeSentWithPeers(), ElementsAre(fin));
    now_ += 100;
    us_.Input(heartbeat, from);
    EXPECT_THAT(us_.TakeSent(), IsEmpty()) << "not sooner than the connection repeated it";
    now_ += 400;
    us_.Input(heartbeat, from);
    EXPECT_THAT(us_.TakeSentWithPeers(), ElementsAre(fin));
    now_ += 500;
  }
  us_.Input(Packet(Head::kFin | Head::kAck, 1, 4), other_port);
  EXPECT_THAT(us_.TakeSent(),
              ElementsAre(Hex("c1efabff 0d0c0b0a 00000001 00000000 00000000 0009 0000 5df0 1c00")));
  now_ += 1000;
  us_.Input(heartbeat);
  EXPECT_THAT(us_.TakeSent(), IsEmpty());

  Endpoint reset(now_);
  CloseAfterThreeBytes(reset, now_);
  now_ += 100;
  reset.Input(Packet(Head::kAck, 1, 4));
  reset.Input(Packet(Head::kRst, 1, 4), other_address);
  now_ += 1000;
  reset.Input(heartbeat);
  EXPECT_THAT(reset.TakeSent(), IsEmpty());
}

// A peer that holds the connection sends something at least every 30 s until its heartbeats time
// out, two minutes after the first that went unanswered.
TEST_F(RbUdp, AClosedConnectionIsForgottenTwoMinutesAfterItsPeerLastSentAnything) {
  CloseAfterThreeBytes(us_, now_);
  now_ += 100;
  us_.Input(Packet(Head::kAck, 1, 4));
  const Bytes heartbeat = Packet(Head::kHeartbeat);
  for (int i = 0; i < 2; ++i) {
    Run(119'990);
    us_.Input(heartbeat);
    EXPECT_THAT(us_.TakeSent(), ElementsAre(Hex(kFinAfterThreeBytes)));
  }
  Run(119'990);
  EXPECT_EQ(us_.module().closed.size(), 1u);
  Run(10);
  EXPECT_EQ(us_.module().closed.size(), 0u);
  us_.Input(heartbeat);
  EXPECT_THAT(us_.TakeSent(), IsEmpty());
}

TEST_F(RbUdp, AtMostTwoHundredAndFiftySixClosedConnectionsAreKeptAndTheOldestGoesFirst) {
  std::vector<uint32_t> ids;
  for (uint32_t i = 0; i < 257; ++i) {
    const uint32_t id = us_.Open();
    ids.push_back(id);
    us_.Input(Packet(Head::kSyn | Head::kAck, 0, 1, {}, id, kPeerId + i));
    us_.Close(id);
    now_ += 100;
    us_.Input(Packet(Head::kAck, 1, 1, {}, id, kPeerId + i));
    ASSERT_EQ(us_.conn(id), nullptr);
  }
  us_.TakeSent();
  EXPECT_EQ(us_.module().closed.size(), 256u);
  now_ += 500;  // past the repeat time of the last one's FIN
  for (const uint32_t i : {0u, 1u, 256u}) {
    us_.Input(Packet(Head::kHeartbeat, 1, 1, {}, ids[i], kPeerId + i));
    const auto answered = i == 0 ? std::vector<uint32_t>() : std::vector<uint32_t>{kPeerId + i};
    EXPECT_EQ(Sent(&Head::receiver_id), answered) << i;
  }
}

// A peer refuses a request that repeats the id of a connection that it holds, and the ids of one
// address tell its conversations apart, so no connection of the process takes a closed
// connection's id while it is kept. Once it goes, also with its module, the id is free again.
TEST_F(RbUdp, NoConnectionTakesTheIdOfAClosedOneWhileItIsKept) {
  IndexTableGenerations& generations = *us_.module().connections->generations;
  CloseAfterThreeBytes(us_, now_);
  now_ += 5;
  us_.Input(Packet(Head::kAck, 1, 4));  // a copy: it is kept
  const auto open_and_reset = [&](int count) {
    std::set<uint32_t> ids;
    for (int i = 0; i < count; ++i) {
      const uint32_t id = us_.Open();
      ids.insert(id);
      us_.Close(id);
    }
    return ids;
  };
  EXPECT_EQ(open_and_reset(600).count(kOurId), 0u);
  EXPECT_TRUE(RbUdpKnowsId(us_.module(), kOurId));
  us_.Input(Packet(Head::kAck, 0, 0));  // from a peer that no longer holds it
  EXPECT_FALSE(RbUdpKnowsId(us_.module(), kOurId));
  EXPECT_EQ(generations.held.count(kOurId), 0u);
  EXPECT_EQ(open_and_reset(255).count(kOurId), 1u);

  auto module = ZOL_F_RB_UDP_CreateRbUdpModule([](const RbUdpPeer&, ByteView, RbUdpSendKind) {});
  uint64_t now = now_;
  module->clock = [&now] { return now; };
  const uint32_t id = ZOL_F_RB_UDP_SetupLogicConnect(*module, Endpoint::kPeer);
  ZOL_F_RB_UDP_PR_InputRecvUdpData(*module, Endpoint::kPeer,
                                   Packet(Head::kSyn | Head::kAck, 0, 1, {}, id));
  ZOL_F_RB_UDP_CloseLogicConnect(*module, id);
  ZOL_F_RB_UDP_PR_InputRecvUdpData(*module, Endpoint::kPeer, Packet(Head::kAck, 1, 1, {}, id));
  ASSERT_EQ(module->closed.size(), 1u);
  EXPECT_EQ(ProcessWideGenerations().held.count(id), 1u);
  ZOL_F_RB_UDP_DestroyRbUdpModule(module);
  EXPECT_EQ(ProcessWideGenerations().held.count(id), 0u);
}

// A peer sends its FIN at once on close and resends no data after it, so a FIN can overtake bytes.
TEST_F(RbUdp, AFinThatOvertookBytesWaitsForThemAndEndsTheStreamWhole) {
  Establish();
  us_.Input(Packet(kData, 4, 1, Hex("6465")));
  us_.Input(Packet(Head::kFin | Head::kAck, 6));
  now_ += 400;
  us_.Pass();
  us_.Input(Packet(Head::kFin | Head::kAck, 6));  // repeated
  ASSERT_NE(conn(), nullptr);
  EXPECT_EQ(us_.Count(RbUdpEvent::kClosed), 0);
  us_.Input(Packet(kData, 1, 1, Hex("616263")));
  EXPECT_EQ(us_.received[kOurId], Hex("6162636465"));
  us_.Pass();
  EXPECT_EQ(conn(), nullptr);
  ASSERT_EQ(us_.Count(RbUdpEvent::kClosed), 1);
  EXPECT_EQ(us_.events.back().result, RbUdpEvent::kConnected);
  EXPECT_THAT(Sent(&Head::acknowledgement), testing::Contains(6u));
}

// Each is a road on which a connection ends while bytes of the peer's are known to be missing.
TEST_F(RbUdp, AStreamThatEndsWithAGapIsReportedCut) {
  enum Road { kFinWhoseBytesNeverCome, kReset, kHeartbeatTimeout };
  for (const Road road : {kFinWhoseBytesNeverCome, kReset, kHeartbeatTimeout}) {
    SCOPED_TRACE(road);
    Endpoint us(now_);
    const uint32_t id = us.Open();
    us.Input(Packet(Head::kSyn | Head::kAck, 0, 1, {}, id));
    us.Input(Packet(kData, 4, 1, Hex("6465"), id));
    std::vector<uint64_t> resets;
    const auto run = [&](uint64_t millis) {
      for (uint64_t elapsed = 10; elapsed <= millis; elapsed += 10) {
        now_ += 10;
        us.Pass();
        for (const Bytes& datagram : us.TakeSent()) {
          if (HeadOf(datagram).Has(Head::kRst)) resets.push_back(elapsed);
        }
      }
    };
    if (road == kFinWhoseBytesNeverCome) {
      us.Input(Packet(Head::kFin | Head::kAck, 6, 1, {}, id));
      run(3000);
      EXPECT_THAT(resets, ElementsAre(500)) << "four round trips, and no less than 500 ms";
    } else if (road == kReset) {
      us.Input(Packet(Head::kRst, 6, 1, {}, id));
    } else {
      run(200'000);
    }
    EXPECT_EQ(us.conn(id), nullptr);
    ASSERT_EQ(us.Count(RbUdpEvent::kClosed), 1);
    EXPECT_EQ(us.events.back().result, RbUdpEvent::kBytesMissing);
  }
}

// A peer's last bytes may be lost together with its FIN, and then nothing shows the gap. So an end
// by silence never passes for a whole stream, nor does the peer's reset, which is how it ends a
// connection whose other end it no longer hears.
TEST_F(RbUdp, AConnectionThatEndsInSilenceOrOnThePeersResetIsReportedCutThoughNoGapIsKnown) {
  enum Road {
    kEstablishedWithItsBytesInOrder,
    kOpenedByThePeerAndNeverAcknowledged,
    kResetByThePeerAfterItsBytesInOrder
  };
  for (const Road road : {kEstablishedWithItsBytesInOrder, kOpenedByThePeerAndNeverAcknowledged,
                          kResetByThePeerAfterItsBytesInOrder}) {
    SCOPED_TRACE(road);
    Endpoint us(now_);
    if (road == kOpenedByThePeerAndNeverAcknowledged) {
      us.Input(Packet(Head::kSyn, 0x10, 0, {}, 0));
    } else {
      const uint32_t id = us.Open();
      us.Input(Packet(Head::kSyn | Head::kAck, 0, 1, {}, id));
      us.Input(Packet(kData, 1, 1, Hex("616263"), id));
      EXPECT_EQ(us.received[id], Hex("616263"));
    }
    if (road == kResetByThePeerAfterItsBytesInOrder) {
      us.Input(Packet(Head::kRst, 4, 1, {}, kOurId));
    } else {
      for (int pass = 0; pass < 20'000; ++pass) now_ += 10, us.Pass();
    }
    EXPECT_EQ(us.conn(kOurId), nullptr);
    ASSERT_EQ(us.Count(RbUdpEvent::kClosed), 1);
    EXPECT_EQ(us.events.back().result, RbUdpEvent::kBytesMissing);
  }
}

TEST_F(RbUdp, UnreliableDatagramsBypassTheStreamAndCarryLossReports) {
  Establish();
  std::vector<size_t> sizes;
  us_.module().receive_unreliable = [&](uint32_t, const RbUdpPeer&, uint32_t, ByteView payload) {
    sizes.push_back(payload.size());
  };
  const auto input = [this](const char* payload) {
    us_.Input(Packet(Head::kUnreliable | kData, 1, 1, Hex(payload)));
  };
  input("07000000 01000000 63000000 00000000 00000000 2a0000");  // too short for a report
  input("07000000 01000000 08000000 00000000 00000000 2a000000");
  EXPECT_EQ(conn()->unreliable.loss.percent, 75);
  EXPECT_EQ(conn()->unreliable.loss.peer_value, 42u);
  input("07000000 01000000 0a000000 00000000 00000000 00000000");
  EXPECT_EQ(conn()->unreliable.loss.percent, 50);
  input("07000000 00000000 00000000 00000000 01000000 05000000");
  EXPECT_EQ(conn()->reliable.received, 0u);
  EXPECT_EQ(conn()->reliable.loss.peer_value, 5u);

  EXPECT_THAT(sizes, ElementsAre(23, 24, 24, 24));
  EXPECT_THAT(us_.received, IsEmpty());
  EXPECT_THAT(us_.TakeSent(), IsEmpty());
}

}  // namespace
}  // namespace zolcloud
