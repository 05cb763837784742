#include <gmock/gmock.h>

#include <boost/make_shared.hpp>
#include <future>
#include <memory>

#include "fixtures/context_test.h"
#include "netcom/zol_addr_info.h"
#include "platform/lookup.h"
#include "signalling/nat_check_client.h"
#include "signalling/nat_check_message.h"
#include "signalling/net_info.h"
#include "standin/nat_check_server.h"
#include "support/bytes.h"
#include "support/recorder.h"
#include "udp/net_com_kcp.h"

namespace zolcloud {
namespace {

using standin::Nat;
using standin::NatCheckServer;
using support::WaitUntil;
using testing::ElementsAre;

// A first-phase reply of sub-type 1 in which neither text has a zero to end it.
const Bytes kMappingReply = support::Hex(
    "c1efabff 00000000 00000000 00000000 00000000 0000 0000 0000 6300"
    "ffffffff 47000000 00000000 00000000 00010100 01001100 00000000 00000000 00000000 1f000000"
    "78563412 01000000 31313131313131313131313131313131 3930 6c20 312e32");

Bytes With(Bytes datagram, size_t offset, uint8_t value) {
  datagram.at(offset) = value;
  return datagram;
}

TEST(NatReply, TextsEndWithTheirFieldOrTheDatagram) {
  EXPECT_THAT(DecodeNatReply(kMappingReply),
              testing::Optional(testing::FieldsAre(NatPhase::kFirst, 0x12345678u, 1u,
                                                   "1111111111111111", 12345, "1.2", 8300)));
}

TEST(NatReply, IsDroppedWhenItEndsBeforeItsFields) {
  const struct {
    Bytes datagram;
    size_t shortest;
  } cases[] = {
      {kMappingReply, 96}, {With(kMappingReply, 72, 2), 76}, {With(kMappingReply, 48, 2), 94}};
  for (const auto& c : cases) {
    for (size_t size = 0; size <= c.datagram.size(); ++size) {
      const Bytes cut(c.datagram.begin(), c.datagram.begin() + size);
      EXPECT_EQ(DecodeNatReply(cut).has_value(), size >= c.shortest) << size;
    }
  }
}

TEST(NatReply, IsDroppedWithAWrongFlagOrCommand) {
  EXPECT_FALSE(DecodeNatReply(With(kMappingReply, 0, 0xC2)));   // the packet flag
  EXPECT_FALSE(DecodeNatReply(With(kMappingReply, 21, 0x01)));  // a transport datagram
  EXPECT_FALSE(DecodeNatReply(With(kMappingReply, 28, 0xFE)));  // the message flag
  EXPECT_FALSE(DecodeNatReply(With(kMappingReply, 49, 0x01)));  // command 0x110101
}

TEST(LocalIps, AreTheFirstFourAndLoopbackOnlyAsALastResort) {
  const auto entry = [](const std::string& ip) {
    return platform::InterfaceAddress{"", *platform::SocketAddress::FromLiteral(ip),
                                      ip == "127.0.0.1"};
  };
  std::vector<platform::InterfaceAddress> interfaces = {entry("127.0.0.1")};
  EXPECT_THAT(ChooseLocalIps(interfaces), ElementsAre("127.0.0.1"));
  for (int i = 1; i <= 6; ++i) interfaces.push_back(entry("10.0.0." + std::to_string(i)));
  EXPECT_THAT(ChooseLocalIps(interfaces),
              ElementsAre("10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.4"));
}

class NatCheck : public fixtures::ContextTest {
 protected:
  // Probes a server that is silent for the first 4 s. So slow a round trip makes each of the
  // check's waits over 8 s long, and only the test's clock ends one.
  NatCheck() {
    kcp::KcpServer& udp = context().Kcp()->server();
    udp.SetConvClassifier([](const auto&, uint32_t&) { return kcp::kApplicationDatagram; });
    udp.SetMessageHandler([this](EventLoop*, const udp::MessagePtr& message) {
      const NatReply reply = DecodeNatReply(message->Readable()).value();
      prober_->OnReply(reply);
      replies_.Add(reply);
    });
    EXPECT_TRUE(udp.Start(0));
    prober_->StartAfter(0);
    EXPECT_TRUE(WaitUntil([this] { return server_.first_probes() > 0; }));
    Advance(4000);
  }

  ~NatCheck() override {
    prober_->Stop();
    context().Kcp()->server().Stop();
    Settle();
  }

  void Play(Nat nat) {
    server_.Play(nat, "10.0.0.2");
    if (nat == Nat::kBlocked) return;
    ASSERT_TRUE(WaitUntil([this] { return !prober_->result().public_ip.empty(); }));
  }

  void EndPhase() { Advance(std::max<uint64_t>(2 * prober_->result().round_trip_ms + 200, 4000)); }

  NatCheckServer server_{Nat::kBlocked};
  support::Recorder<NatReply> replies_;
  support::Recorder<NatCheckResult> results_;
  const boost::shared_ptr<NatCheckClient> prober_ = boost::make_shared<NatCheckClient>(
      *SplitUrl(server_.url(), "udp://", 0), std::vector<std::string>{"10.0.0.1", "10.0.0.2"},
      [this](const NatCheckResult& result) { results_.Add(result); });
};

TEST_F(NatCheck, IgnoresAnotherChecksRepliesAndThoseOutsideTheirPhase) {
  Play(Nat::kSecondProbeLost);
  const NatReply mapping = replies_.Await(0);
  const auto reply = [&](NatPhase phase, uint32_t id, uint32_t sub_type) {
    prober_->OnReply({phase, id, sub_type, "10.0.0.1", 1, "", 0});
  };
  const uint32_t id = mapping.connection_id;

  reply(NatPhase::kFirst, id, 1);  // only the first mapping counts
  reply(NatPhase::kFirst, id + 1, 2);
  reply(NatPhase::kSecond, id, 0);
  EndPhase();
  reply(NatPhase::kFirst, id, 2);
  reply(NatPhase::kFirst, id, 3);
  reply(NatPhase::kSecond, id + 1, 0);
  Settle();
  EXPECT_TRUE(results_.All().empty());

  reply(NatPhase::kSecond, id, 0);
  const NatCheckResult result = results_.Await(0);
  EXPECT_EQ(result.net_sub_type, NetSubType::kOtherAddress);
  EXPECT_EQ(result.public_ip, NatCheckServer::kPublicIp);
  EXPECT_EQ(result.public_port, NatCheckServer::kPublicPort);
  EXPECT_EQ(result.server_ip, "127.0.0.1");
  EXPECT_EQ(result.server_port, server_.port());
  EXPECT_GE(result.round_trip_ms, 4000u);
}

struct Row {
  const char* name;
  Nat nat;
  int time_outs;
  int type;
  int sub_type;
};

class NatTable : public NatCheck, public testing::WithParamInterface<Row> {};

TEST_P(NatTable, EndsOnceWithItsType) {
  const Row& row = GetParam();
  Play(row.nat);
  for (int i = 0; i < row.time_outs; ++i) {
    EXPECT_TRUE(results_.All().empty());
    EndPhase();
  }
  if (row.time_outs == 0) {
    Settle();
    EXPECT_EQ(results_.All().size(), 1u);
  }

  const NatCheckResult result = results_.Await(0);
  EXPECT_EQ(static_cast<int>(result.net_type), row.type);
  EXPECT_EQ(static_cast<int>(result.net_sub_type), row.sub_type);
  Advance(60000);
  EXPECT_EQ(results_.All().size(), 1u);
  EXPECT_EQ(server_.malformed(), 0u);
  if (row.type < 4) {
    EXPECT_EQ(server_.second_probes(), 0u);
  }
}

// A name server that answers for one name only when the test lets it, and counts the questions.
class SlowNameServer {
 public:
  SlowNameServer(std::string name, std::string answer) {
    platform::SetLookUpStep([state = state_, name, answer](const std::string& host) {
      if (host != name) return host;
      ++state->asked;
      state->released.wait_for(support::kPatience);
      return answer;
    });
  }
  ~SlowNameServer() {
    Release();
    platform::SetLookUpStep(nullptr);
  }

  int asked() const { return state_->asked; }
  void Release() {
    if (!state_->done.exchange(true)) state_->release.set_value();
  }

 private:
  struct State {
    std::atomic<int> asked{0};
    std::atomic<bool> done{false};
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
  };
  const std::shared_ptr<State> state_ = std::make_shared<State>();
};

class NatCheckLookUp : public fixtures::ContextTest {};

TEST_F(NatCheckLookUp, HappensOncePerCheckAndOffTheLoop) {
  NatCheckServer server(Nat::kBlocked);
  SlowNameServer names("natcheck.test", "127.0.0.1");
  ASSERT_TRUE(context().Kcp()->server().Start(0));
  const auto prober =
      boost::make_shared<NatCheckClient>(Url{"natcheck.test", server.port(), "", false},
                                         std::vector<std::string>{}, [](const auto&) {});
  prober->StartAfter(0);
  ASSERT_TRUE(WaitUntil([&] { return names.asked() == 1; }));

  // The loop carries every other connection, so its timers go on while the name server thinks.
  std::atomic<bool> fired{false};
  context().Loop()->RunAfter(50, [&] { fired = true; });
  EXPECT_TRUE(WaitUntil([&] { return fired.load(); }, std::chrono::seconds(5)));

  names.Release();
  EXPECT_TRUE(WaitUntil([&] { return server.first_probes() >= 5; }));
  EXPECT_EQ(names.asked(), 1);
  prober->Stop();
  context().Kcp()->server().Stop();
  Settle();
}

// While the name server is slow, checks end and follow each other; the look-ups of those that
// ended must not queue up before the entrance server's.
TEST_F(NatCheckLookUp, OfACheckThatHasEndedIsDroppedUnlessItIsUnderWay) {
  SlowNameServer names("natcheck.test", "127.0.0.1");
  ASSERT_TRUE(context().Kcp()->server().Start(0));
  const auto make_prober = [] {
    return boost::make_shared<NatCheckClient>(Url{"natcheck.test", 1, "", false},
                                              std::vector<std::string>{}, [](const auto&) {});
  };
  const auto under_way = make_prober();
  under_way->StartAfter(0);
  ASSERT_TRUE(WaitUntil([&] { return names.asked() == 1; }));
  const auto queued = make_prober();
  queued->StartAfter(0);
  Settle();
  queued->Stop();
  under_way->Stop();

  std::promise<void> entrance_answered;
  context().Resolver().AsyncParse("127.0.0.1",
                                  [&](int, const auto&) { entrance_answered.set_value(); });
  names.Release();
  ASSERT_EQ(entrance_answered.get_future().wait_for(support::kPatience), std::future_status::ready);
  EXPECT_EQ(names.asked(), 1);
  context().Kcp()->server().Stop();
  Settle();
}

INSTANTIATE_TEST_SUITE_P(
    Each, NatTable,
    testing::Values(Row{"Blocked", Nat::kBlocked, 1, 0, 0}, Row{"None", Nat::kNone, 0, 1, 0},
                    Row{"FullCone", Nat::kFullCone, 0, 2, 0},
                    Row{"FullConeLosingOne", Nat::kFullConeLosingOne, 1, 2, 0},
                    Row{"RestrictedCone", Nat::kRestrictedCone, 1, 3, 0},
                    Row{"PortRestrictedCone", Nat::kPortRestrictedCone, 1, 4, 0},
                    Row{"SecondProbeLost", Nat::kSecondProbeLost, 2, 4, 0},
                    Row{"SymmetricPort", Nat::kSymmetricPort, 1, 5, 3},
                    Row{"SymmetricAddress", Nat::kSymmetricAddress, 1, 5, 2}),
    [](const auto& row) { return row.param.name; });

}  // namespace
}  // namespace zolcloud
