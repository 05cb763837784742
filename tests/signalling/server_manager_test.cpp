#include "signalling/server_manager.h"

#include <gmock/gmock.h>

#include <boost/make_shared.hpp>
#include <optional>

#include "fixtures/context_test.h"
#include "signalling/net_info.h"
#include "standin/cloud.h"
#include "standin/signing_key.h"
#include "udp/net_com_kcp.h"

namespace zolcloud {
namespace {

using standin::Nat;
using standin::NatCheckServer;
using support::WaitUntil;

// The whole cloud side, given only an entrance URL and a client id.
class CloudSide : public fixtures::ContextTest {
 protected:
  CloudSide() {
    WriteSetting(setting::kServerUrl, cloud_.entrance_url());
    WriteSetting(setting::kClientId, "c1");
    udp().SetConvClassifier([](const auto&, uint32_t&) { return kcp::kApplicationDatagram; });
    udp().SetMessageHandler([this](EventLoop*, const udp::MessagePtr& message) {
      manager_->OnNatCheckDatagram(message->Readable());
    });
    EXPECT_TRUE(udp().Start(0));
  }

  ~CloudSide() override {
    udp().Stop();
    if (manager_) manager_->Stop();
  }

  static kcp::KcpServer& udp() { return context().Kcp()->server(); }

  // Waits with the clock running faster, so that the client's pauses pass sooner.
  static bool HurryUntil(const std::function<bool()>& condition) {
    return WaitUntil([&] {
      if (condition()) return true;
      Advance(10);
      return false;
    });
  }

  size_t Reports() { return cloud_.signalling().Requests("update-netinfo").size(); }

  standin::Cloud cloud_;
  boost::shared_ptr<ServerManager> manager_ =
      boost::make_shared<ServerManager>(boost::weak_ptr<P2PListener>());
};

TEST_F(CloudSide, ReportsItsNetworkAndAgainAfterAnHour) {
  WriteSetting(setting::kUdpPort, "50001");
  EXPECT_FALSE(manager_->resource());
  const uint64_t start = platform::MonotonicMillis();
  manager_->Start();
  ASSERT_TRUE(HurryUntil([this] { return Reports() == 1; }));

  std::string local_ips;
  for (const std::string& ip : ChooseLocalIps(*platform::InterfaceAddresses(AF_INET))) {
    local_ips += (local_ips.empty() ? "\"" : ",\"") + ip + "\"";
  }
  EXPECT_EQ(cloud_.signalling().Requests("update-netinfo")[0].text,
            R"({"header":{"flag":"zolcloud","version":"v3.2.5.3","command":"update-netinfo",)"
            R"("userdata":")" +
                ReadSetting(setting::kUserData) +
                R"(","client":{"id":"c1","type":"3","oem":"A0000","app":"1001"}},)"
                R"("content":{"nettype":2,"netsubtype":0,"pub-ip":"203.0.113.7",)"
                R"("pub-udpport":40123,"loc-ip":[)" +
                local_ips + R"(],"loc-udp-port":50001}})");
  EXPECT_EQ(manager_->public_ip(), NatCheckServer::kPublicIp);
  EXPECT_EQ(manager_->public_port(), NatCheckServer::kPublicPort);

  cloud_.nat_check().Play(Nat::kNone, local_ips.substr(1, local_ips.find('"', 1) - 1));
  Advance(2000);
  Advance(3590000);
  ASSERT_TRUE(HurryUntil([this] { return Reports() == 2; }));
  EXPECT_GE(platform::MonotonicMillis() - start, 3602000u);
  EXPECT_THAT(cloud_.signalling().Requests("update-netinfo")[1].text,
              testing::HasSubstr(R"("nettype":1,"netsubtype":0,)"));
}

TEST_F(CloudSide, RepeatsACheckThatGotNoReplyAndReportsNothingOfIt) {
  cloud_.nat_check().Play(Nat::kBlocked);
  manager_->Start();
  ASSERT_TRUE(HurryUntil([this] { return cloud_.nat_check().first_probes() > 0; }));
  Advance(8000);
  EXPECT_EQ(manager_->public_ip(), "");

  cloud_.nat_check().Play(Nat::kFullCone);
  ASSERT_TRUE(HurryUntil([this] { return Reports() > 0; }));
  EXPECT_THAT(cloud_.signalling().Requests("update-netinfo")[0].text,
              testing::HasSubstr(R"("nettype":2,)"));
}

TEST_F(CloudSide, RegistersAfterTheEntranceServerHasDiedAndComeBack) {
  const support::ReservedPort port;
  const support::ServerOptions place{std::nullopt, "", "127.0.0.1", port.port()};
  std::optional<standin::EntranceServer> entrance(std::in_place, place);
  WriteSetting(setting::kServerUrl, entrance->url());
  manager_->Start();
  ASSERT_TRUE(HurryUntil([&] { return !entrance->Queries().empty(); }));

  std::atomic<bool> lost{false};
  manager_->resource()->SubStateCb([&lost](int state) { lost = lost || state == 1; });
  entrance.reset();
  EXPECT_TRUE(WaitUntil([&] {
    Advance(500);
    return lost.load();
  }));
  manager_->resource()->SubStateCb(nullptr);

  entrance.emplace(place);
  entrance->SetServer("p2papp", {"mqtt://127.0.0.1:" + std::to_string(cloud_.broker().port())});
  Advance(10000);
  Advance(30000);
  EXPECT_TRUE(HurryUntil([this] { return !cloud_.signalling().Requests("register").empty(); }));
}

TEST_F(CloudSide, ReplacesAStaleCaFileWithTheSignedOneAndThenConnects) {
  const support::Certificates certificates;
  const standin::SigningKey key;
  const support::TempDir dir;
  const std::string ca_path = dir.Write("ca.pem", support::ReadFile(certificates.foreign_ca));
  const std::string fresh_ca = support::ReadFile(certificates.ca);
  WriteSetting(setting::kCaPathName, ca_path);
  WriteSetting(setting::kCertPathName, certificates.client.cert);
  WriteSetting(setting::kKeyPathName, certificates.client.key);
  WriteSetting(setting::kPubKeyPathName, key.public_key());

  const support::Mosquitto broker({{}, certificates.server});
  const standin::SignallingServer signalling(broker.port());
  cloud_.entrance().SetServer("sec-p2papp",
                              {"mqtts://127.0.0.1:" + std::to_string(broker.tls_port())});
  cloud_.entrance().OfferFile("tlscer", key.Sign(fresh_ca));
  manager_->Start();

  EXPECT_TRUE(HurryUntil([&] { return !signalling.Requests("register").empty(); }));
  EXPECT_EQ(support::ReadFile(ca_path), fresh_ca);
}

TEST_F(CloudSide, StopInTheMiddleOfACheckLeavesNothingRunningOrAlive) {
  cloud_.nat_check().Play(Nat::kBlocked);
  manager_->Start();
  manager_->OnUpdateCa();  // no file is offered, so the update goes on retrying
  ASSERT_TRUE(HurryUntil([this] { return cloud_.nat_check().first_probes() > 0; }));

  manager_->Stop();
  cloud_.nat_check().Play(Nat::kFullCone);
  for (int i = 0; i < 10; ++i) Advance(10000);
  EXPECT_EQ(manager_->public_ip(), "");
  EXPECT_FALSE(manager_->mqtt_connect().IsOnline());

  const boost::weak_ptr<void> parts[] = {manager_, manager_->resource(),
                                         manager_->mqtt_connect().weak_from_this(),
                                         manager_->ca_update().weak_from_this()};
  udp().Stop();
  manager_.reset();
  Settle();
  for (const auto& part : parts) EXPECT_TRUE(part.expired()) << &part - parts;
}

}  // namespace
}  // namespace zolcloud
