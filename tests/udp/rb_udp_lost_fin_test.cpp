// A reliable-UDP close whose FIN is lost while copies of acknowledgements are on their way: our
// module against a device that runs it too, and against the strict device.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <random>
#include <utility>
#include <vector>

#include "fixtures/rb_udp_endpoint.h"
#include "standin/strict_rb_udp_transport.h"
#include "support/bytes.h"

namespace zolcloud {
namespace {

using support::SeededBytes;

constexpr uint64_t kOneWayMs = 20;
constexpr uint64_t kCopyLaterMs = 5;
constexpr uint16_t kAck = 0x0800;
constexpr uint16_t kFin = 0x8000;
constexpr uint16_t kNotPureAck = 0x1000 | 0x0400 | 0x4000 | kFin | 0x2000;

uint16_t FlagsOf(const Bytes& datagram) { return LoadLe16(datagram.data() + 20); }
bool IsFin(const Bytes& datagram) { return (FlagsOf(datagram) & kFin) != 0; }
bool IsPureAck(const Bytes& datagram) {
  return (FlagsOf(datagram) & kAck) != 0 && (FlagsOf(datagram) & kNotPureAck) == 0;
}

// One end of the connection, on the test's clock, with one stream.
class End {
 public:
  virtual ~End() = default;
  virtual void Input(const Bytes& datagram) = 0;
  virtual void Pass() = 0;
  virtual std::vector<Bytes> TakeSent() = 0;
  // Whether the stream is up, and the end has not yet learned of its close.
  virtual bool Holds() = 0;
  virtual void Write(ByteView bytes) = 0;
  virtual void Close() = 0;
  virtual const Bytes& received() = 0;
  // Whether it keeps nothing at all for the stream.
  virtual bool KeepsNothing() = 0;
};

// Our own module. The host opens; a device takes the first connection that the peer opens.
class OurEnd : public End {
 public:
  OurEnd(const uint64_t& now, bool opens) : endpoint_(now) {
    if (opens) id_ = endpoint_.Open();
  }
  void Input(const Bytes& datagram) override {
    endpoint_.Input(datagram);
    FindAccepted();
  }
  void Pass() override { endpoint_.Pass(); }
  std::vector<Bytes> TakeSent() override { return endpoint_.TakeSent(); }
  bool Holds() override {
    const LogicConn* conn = id_ ? endpoint_.conn(*id_) : nullptr;
    return conn && conn->state == CONN_STATE_ESTABLISHED && !conn->app_closed;
  }
  void Write(ByteView bytes) override { ASSERT_EQ(endpoint_.Send(*id_, bytes), 1); }
  void Close() override { endpoint_.Close(*id_); }
  const Bytes& received() override { return endpoint_.received[id_.value_or(0)]; }
  bool KeepsNothing() override {
    return endpoint_.module().connections->items_in_use == 0 && endpoint_.module().closed.empty();
  }

 private:
  void FindAccepted() {
    for (const RbUdpEvent& event : endpoint_.events) {
      if (!id_ && event.type == RbUdpEvent::kAccepted) id_ = event.connection_id;
    }
  }

  Endpoint endpoint_;
  std::optional<uint32_t> id_;
};

// The device that keeps to the protocol's rules, faults included.
class StrictEnd : public End, standin::DeviceTransport::User {
 public:
  static constexpr uint32_t kStream = 0x01000000;  // its first connection

  explicit StrictEnd(const uint64_t& now)
      : device_(*this, {}, [&now] { return static_cast<uint32_t>(now); }) {}

  void Input(const Bytes& datagram) override { device_.Input(datagram); }
  void Pass() override { device_.Update(); }
  std::vector<Bytes> TakeSent() override { return std::exchange(sent_, {}); }
  bool Holds() override { return device_.CanSend(kStream); }
  void Write(ByteView bytes) override { device_.Send(kStream, bytes); }
  void Close() override { device_.Close(kStream); }
  const Bytes& received() override { return received_; }
  bool KeepsNothing() override { return !device_.CanSend(kStream); }

 private:
  void SendDatagram(ByteView datagram) override {
    sent_.emplace_back(datagram.begin(), datagram.end());
  }
  bool CanReceive(uint32_t) const override { return true; }
  void OnBytes(uint32_t, ByteView bytes) override {
    received_.insert(received_.end(), bytes.begin(), bytes.end());
  }
  void OnStreamClosed(uint32_t) override {}

  standin::StrictRbUdpTransport device_;
  std::vector<Bytes> sent_;
  Bytes received_;
};

struct Road {
  const char* name;
  bool strict_device;
  bool device_closes;
};

struct Network {
  bool first_fin_lost;
  bool acks_doubled;  // each pure ACK of the side that does not close arrives twice, 5 ms apart
  // Chances, of each datagram other than the closer's FINs, of each of those, and of a copy.
  double loss = 0;
  double fin_loss = 0;
  double repeat = 0;
  uint32_t seed = 1;
};

// A datagram, and when it left.
struct Sent {
  uint64_t at;
  bool by_closer;
  Bytes datagram;

  bool operator==(const Sent& other) const {
    return at == other.at && by_closer == other.by_closer && datagram == other.datagram;
  }
};

// The host and the device, 20 ms apart, with a pass every 10 ms.
class Path {
 public:
  Path(const Road& road, const Network& network) : network_(network), random_(network.seed) {
    host_ = std::make_unique<OurEnd>(now, /*opens=*/true);
    if (road.strict_device) {
      device_ = std::make_unique<StrictEnd>(now);
    } else {
      device_ = std::make_unique<OurEnd>(now, /*opens=*/false);
    }
    closer_ = road.device_closes ? device_.get() : host_.get();
    other_ = road.device_closes ? host_.get() : device_.get();
  }

  template <class Condition>
  [[nodiscard]] bool RunUntil(Condition done, uint64_t limit = 300'000) {
    for (const uint64_t end = now + limit; !done(); ++now) {
      if (now == end) return false;
      if (now % 10 == 0) host_->Pass(), device_->Pass();
      Carry(*closer_, *other_, true);
      Carry(*other_, *closer_, false);
      while (!flying_.empty() && flying_.begin()->first <= now) {
        const auto arrival = flying_.extract(flying_.begin());
        arrival.mapped().first->Input(arrival.mapped().second);
      }
    }
    return true;
  }

  void Run(uint64_t millis) {
    const uint64_t end = now + millis;
    (void)RunUntil([&] { return now == end; }, millis + 1);
  }

  uint64_t now = 0;
  std::unique_ptr<End> host_;
  std::unique_ptr<End> device_;
  End* closer_;
  End* other_;
  std::vector<Sent> log;  // all that either side has sent

 private:
  void Carry(End& from, End& to, bool by_closer) {
    for (Bytes& datagram : from.TakeSent()) {
      log.push_back({now, by_closer, datagram});
      if (by_closer && IsFin(datagram) && network_.first_fin_lost && !fin_dropped_) {
        fin_dropped_ = true;
        continue;
      }
      if (by_closer && IsFin(datagram) ? Happens(network_.fin_loss) : Happens(network_.loss)) {
        continue;
      }
      if ((!by_closer && network_.acks_doubled && IsPureAck(datagram)) ||
          Happens(network_.repeat)) {
        flying_.emplace(now + kOneWayMs + kCopyLaterMs, std::pair(&to, datagram));
      }
      flying_.emplace(now + kOneWayMs, std::pair(&to, std::move(datagram)));
    }
  }

  bool Happens(double chance) { return chance > 0 && std::bernoulli_distribution(chance)(random_); }

  const Network network_;
  std::mt19937 random_;
  bool fin_dropped_ = false;
  std::multimap<uint64_t, std::pair<End*, Bytes>> flying_;
};

void PrintTo(const Road& road, std::ostream* out) { *out << road.name; }

class RbUdpLostFin : public testing::TestWithParam<Road> {};

INSTANTIATE_TEST_SUITE_P(, RbUdpLostFin,
                         testing::Values(Road{"HostClosesToOurModule", false, false},
                                         Road{"DeviceOfOurModuleCloses", false, true},
                                         Road{"HostClosesToTheStrictDevice", true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The other side learns of the close within a few seconds, where it used to wait for its heartbeats
// to time out, and after the answer to the FIN neither side sends anything more. Copies of
// acknowledgements change nothing that either side sends: while nothing is lost the close is the
// FIN and its answer, and a lost FIN is repeated once, as the closer repeats it anyway.
TEST_P(RbUdpLostFin, TheOtherSideLearnsOfTheCloseSoonAndCopiesOfAcksChangeNothingSent) {
  std::map<std::pair<bool, bool>, std::vector<Sent>> logs;  // by FIN lost, ACKs doubled
  for (const bool first_fin_lost : {false, true}) {
    for (const bool acks_doubled : {false, true}) {
      SCOPED_TRACE(testing::Message()
                   << "first FIN lost " << first_fin_lost << ", ACKs doubled " << acks_doubled);
      Path path(GetParam(), {first_fin_lost, acks_doubled});
      ASSERT_TRUE(path.RunUntil([&] { return path.host_->Holds() && path.device_->Holds(); }));
      const Bytes bytes = SeededBytes(20'000, 1);
      path.closer_->Write(bytes);
      path.closer_->Close();
      const uint64_t closed_at = path.now;

      ASSERT_TRUE(path.RunUntil([&] { return !path.other_->Holds(); }));
      const uint64_t learned_at = path.now;
      EXPECT_LT(learned_at - closed_at, 2000u);
      EXPECT_TRUE(path.other_->received() == bytes);

      path.Run(200'000);
      EXPECT_TRUE(path.closer_->KeepsNothing());
      EXPECT_TRUE(path.other_->KeepsNothing());
      size_t fins = 0;
      for (const Sent& sent : path.log) {
        fins += sent.by_closer && IsFin(sent.datagram);
        EXPECT_LE(sent.at, learned_at)
            << (sent.by_closer ? "closer " : "other ") << std::hex << FlagsOf(sent.datagram);
      }
      EXPECT_EQ(fins, first_fin_lost ? 2u : 1u);
      logs[{first_fin_lost, acks_doubled}] = std::move(path.log);
    }
  }
  for (const bool first_fin_lost : {false, true}) {
    const bool same =
        logs[std::pair(first_fin_lost, true)] == logs[std::pair(first_fin_lost, false)];
    EXPECT_TRUE(same) << "first FIN lost " << first_fin_lost;
  }
}

// Loss, copies of any datagram and lost FINs, on 200 seeded paths for each road. A late copy can
// pass for the answer to the FIN; the peer's next datagram then brings the FIN again.
TEST_P(RbUdpLostFin, UnderLossCopiesAndLostFinsTheOtherSideStillLearnsWithinSeconds) {
  for (uint32_t seed = 1; seed <= 200; ++seed) {
    SCOPED_TRACE(seed);
    Path path(GetParam(), {false, false, /*loss=*/0.05, /*fin_loss=*/0.5, /*repeat=*/0.1, seed});
    ASSERT_TRUE(path.RunUntil([&] { return path.host_->Holds() && path.device_->Holds(); }));
    const Bytes bytes = SeededBytes(20'000, seed);
    path.closer_->Write(bytes);
    path.closer_->Close();
    const uint64_t closed_at = path.now;
    ASSERT_TRUE(path.RunUntil([&] { return !path.other_->Holds(); }));
    EXPECT_LT(path.now - closed_at, 10'000u);
    EXPECT_TRUE(path.other_->received() == bytes);
    path.Run(200'000);
    EXPECT_TRUE(path.closer_->KeepsNothing());
  }
}

}  // namespace
}  // namespace zolcloud
