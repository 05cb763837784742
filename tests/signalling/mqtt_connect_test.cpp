#include "signalling/mqtt_connect.h"

#include <gmock/gmock.h>

#include <boost/make_shared.hpp>
#include <future>

#include "context/settings.h"
#include "fixtures/context_test.h"
#include "signalling/app_client_mqtt.h"
#include "signalling/app_client_ust.h"
#include "signalling/server_resource.h"
#include "standin/entrance_server.h"
#include "standin/signalling_server.h"
#include "support/key_material.h"
#include "support/mosquitto.h"
#include "support/mqtt_client.h"
#include "support/recorder.h"

namespace zolcloud {
namespace {

using namespace std::string_literals;
using support::WaitUntil;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::Not;

constexpr int kOnline = 0;
constexpr char kNatCheckUrl[] = "udp://127.0.0.1:9";
constexpr char kFullQuery[] = "p2papp,sec-p2papp,natcheck";

std::string Origin(uint16_t port, const std::string& scheme = "mqtt") {
  return scheme + "://127.0.0.1:" + std::to_string(port);
}

std::string ConnAck(char code) { return "\x20\x02\x00"s + code; }

// A broker that answers every CONNECT with this code, and keeps the connection open.
support::ScriptedServer::Script ConnAckWith(char code) {
  return [code](support::Connection& connection) {
    if (support::ReadMqttPacket(connection)) connection.Write(ConnAck(code));
    connection.ReadToEnd();
  };
}

// The connection manager with the signalling client as its session, as the server manager has them.
class SignallingLink : public fixtures::ContextTest, public MQTTNotify {
 protected:
  struct Report {
    int code;
    uint64_t at;
    int delayed_queries;
  };

  SignallingLink() {
    WriteSetting(setting::kClientId, "c1");
    RegisterUstProtocol(*protocols_, client_);
    link_->AddSession(client_);
    link_->SetStateCallback([this](ServerState state, int32_t code) {
      EXPECT_EQ(static_cast<int>(state), code == kOnline ? 3 : 2);
      EXPECT_EQ(link_->IsOnline(), code == kOnline);
      reports_.Add({code, platform::MonotonicMillis(), DelayedQueries()});
    });
    entrance_.SetServer("natcheck", {kNatCheckUrl});
  }

  ~SignallingLink() override {
    link_->Stop();
    if (const auto resource = holder_->Get()) resource->Stop();
  }

  void OnUpdateCa() override { ++ca_updates_; }

  void FindEntrance() {
    const auto resource = boost::make_shared<ServerResource>();
    holder_->Exchange(resource);
    const auto chosen = std::make_shared<std::atomic<bool>>(false);
    resource->SubStateCb([chosen](int state) { *chosen = state == ServerResource::kChosen; });
    resource->Init(entrance_.url());
    ASSERT_TRUE(WaitUntil([&] { return chosen->load(); }));
  }

  // Starts with every server known, so that no query is needed.
  void StartAt(const std::string& origin, const std::string& param = "") {
    WriteSetting(setting::kUstUrl, origin + "/?" + param);
    WriteSetting(setting::kNatCheckUrl, kNatCheckUrl);
    link_->Start();
  }

  // The next report of the state callback, once the manager has acted on it.
  Report NextReport() {
    const Report report = reports_.Await(reports_seen_++);
    Settle();
    return report;
  }

  void Complete(uint32_t code, std::vector<SrvInfo> servers) {
    SrvResourceInfo info;
    info.srv_info_ = std::move(servers);
    OnLoop([&] { link_->OnResource({}, code, info); });
  }

  // Each delayed query counts a draw.
  static int DelayedQueries() { return ReadNumberSetting(setting::kRandTimes); }

  support::Recorder<Report> reports_;
  size_t reports_seen_ = 0;
  std::atomic<int> ca_updates_{0};
  standin::EntranceServer entrance_;
  const boost::shared_ptr<ProtocolRegistry> protocols_ = boost::make_shared<ProtocolRegistry>();
  const boost::shared_ptr<ServerResourceInfo> holder_ = boost::make_shared<ServerResourceInfo>();
  const boost::shared_ptr<AppClientUst> client_ =
      boost::make_shared<AppClientUst>(protocols_, boost::weak_ptr<P2PListener>());
  const boost::shared_ptr<MqttConnect> link_ =
      boost::make_shared<MqttConnect>(protocols_, holder_, this);
};

TEST_F(SignallingLink, FindsTheServerRegistersBeatsAndLeavesAWill) {
  support::Mosquitto broker;
  standin::SignallingServer server(broker.port());
  server.SetHeartbeatInterval(100);
  entrance_.SetServer("p2papp", {Origin(broker.port()), "a=b", "/topic"});
  EXPECT_EQ(protocols_->SendUstMsg(RequMsgUstRegister()), -1);

  link_->Start();  // has to wait for the entrance server
  Settle();
  FindEntrance();
  Advance(1000);
  ASSERT_EQ(NextReport().code, kOnline);
  ASSERT_TRUE(server.WaitFor("heartbeat", 2));
  link_->Stop();
  ASSERT_TRUE(server.WaitFor("unregister"));

  const std::string token = ReadSetting(setting::kUserData);
  EXPECT_THAT(token, testing::MatchesRegex("[0-9]+1"));
  EXPECT_THAT(broker.Log(), HasSubstr(" as app_c1_" + token + "_ "));
  for (const std::string command : {"register", "heartbeat", "unregister"}) {
    const auto request = server.Requests(command).at(0);
    const char* more = command == "unregister" ? "" : R"(,"type":"3","oem":"A0000","app":"1001")";
    EXPECT_EQ(request.topic, "app/ust/json/c1");
    EXPECT_EQ(request.text, R"({"header":{"flag":"zolcloud","version":"v3.2.5.3","command":")" +
                                command + R"(","userdata":")" + token + R"(","client":{"id":"c1")" +
                                more + "}}}");
  }

  EXPECT_THAT(entrance_.Queries(), ElementsAre(kFullQuery));
  EXPECT_EQ(DelayedQueries(), 0);
  EXPECT_EQ(ReadSetting(setting::kUstUrl), Origin(broker.port()) + "/?a=b");
  EXPECT_EQ(ReadSetting(setting::kSrvType), "p2papp");
  EXPECT_EQ(ReadSetting(setting::kUstTopic), "topic");
  EXPECT_EQ(ReadSetting(setting::kRandKey), "1700000000");
  EXPECT_EQ(ReadSetting(setting::kNatCheckUrl), kNatCheckUrl);
  EXPECT_FALSE(link_->IsOnline());
  EXPECT_EQ(reports_.All().size(), 1u);
}

TEST_F(SignallingLink, ComesBackUnderANewTokenAfterTheBrokerRestarts) {
  support::Mosquitto broker;
  standin::SignallingServer server(broker.port());
  StartAt(Origin(broker.port()));
  ASSERT_EQ(NextReport().code, kOnline);
  ASSERT_TRUE(server.WaitFor("register"));

  {
    // The loop is held until the signalling server is back too, or nobody might hear the client.
    std::promise<void> release;
    context().Loop()->QueueInLoop([released = release.get_future().share()] { released.wait(); });
    broker.Stop();
    ASSERT_TRUE(WaitUntil([&] { return !server.attached(); }));
    broker.Restart();
    ASSERT_TRUE(WaitUntil([&] { return server.attached(); }));
  }
  EXPECT_EQ(NextReport().code, -1);
  Advance(1000);
  ASSERT_EQ(NextReport().code, kOnline);
  ASSERT_TRUE(server.WaitFor("register", 2));
  EXPECT_NE(server.Requests("register")[0].text, server.Requests("register")[1].text);
}

TEST_F(SignallingLink, RestartsFourTimesAndThenAsksForFreshCredentials) {
  support::Mosquitto broker(support::BrokerOptions{{{"u", "fresh"}}});
  entrance_.SetServer("p2papp", {Origin(broker.port()), "username=u&password=fresh"});
  FindEntrance();
  StartAt(Origin(broker.port()), "username=u&password=stale");

  Report last = NextReport();
  for (const uint64_t delay : {1000, 6000, 6000, 6000}) {
    EXPECT_THAT(entrance_.Queries(), ElementsAre());
    Advance(delay - 500);  // the rest passes by itself, so a restart that is early shows
    const Report next = NextReport();
    EXPECT_EQ(next.code, 5);  // how Mosquitto refuses a password
    EXPECT_GE(next.at - last.at, delay);
    last = next;
  }
  EXPECT_EQ(NextReport().code, kOnline);
  EXPECT_THAT(entrance_.Queries(), ElementsAre(kFullQuery));
}

TEST_F(SignallingLink, BadCredentialsLeadToAQueryAtOnceOnlyTheFirstTimeSinceASuccess) {
  // The third connection is accepted and then dropped; all others are refused.
  std::atomic<int> connections{0};
  support::ScriptedServer broker([&](support::Connection& connection) {
    const char code = ++connections == 3 ? 0 : 4;
    support::ReadMqttPacket(connection);
    connection.Write(ConnAck(code));
    support::ReadMqttPacket(connection);
  });
  entrance_.SetServer("p2papp", {Origin(broker.port())});
  FindEntrance();
  StartAt(Origin(broker.port()));

  const struct {
    int code, delayed_queries_so_far;
  } failures[] = {{4, 0}, {4, 0}, {-1, 1}, {4, 1}, {4, 1}, {4, 2}};
  for (const auto& expected : failures) {
    Report report = NextReport();
    if (report.code == kOnline) report = NextReport();
    EXPECT_EQ(report.code, expected.code);
    EXPECT_EQ(report.delayed_queries, expected.delayed_queries_so_far);
    Advance(1000);
  }
}

TEST_F(SignallingLink, GivesUpOnASilentServerAfterTenSeconds) {
  // It never answers the handshake, so the MQTT session's own time-out does not begin.
  support::ScriptedServer silent([](support::Connection& connection) { connection.ReadToEnd(); });
  WriteSetting(setting::kCertsMode, "1");
  const uint64_t start = platform::MonotonicMillis();
  StartAt(Origin(silent.port(), "mqtts"));
  Advance(9500);
  const Report report = NextReport();
  EXPECT_EQ(report.code, -1);
  EXPECT_GE(report.at - start, 10000u);
}

TEST_F(SignallingLink, ALinkThatFailsRightAfterItCameUpIsNeverReportedOnline) {
  support::ScriptedServer broker([](support::Connection& connection) {
    // With the acceptance comes a SUBACK for an id that was never used.
    if (support::ReadMqttPacket(connection)) connection.Write(ConnAck(0) + "\x90\x03\x77\x77\x00"s);
    connection.ReadToEnd();
  });
  StartAt(Origin(broker.port()));
  EXPECT_EQ(NextReport().code, -1);
  Advance(1000);
  EXPECT_EQ(NextReport().code, -1);
}

TEST_F(SignallingLink, NothingReconnectsAfterStop) {
  support::ScriptedServer broker(ConnAckWith(3));
  StartAt(Origin(broker.port()));
  EXPECT_EQ(NextReport().code, 3);  // a restart is pending
  Complete(0, {});                  // and so is a query
  link_->Stop();

  const std::string token = ReadSetting(setting::kUserData);
  FindEntrance();
  Complete(1, {{"p2papp", 1, 0, Origin(broker.port()), "", ""}});
  Advance(60000);
  EXPECT_EQ(ReadSetting(setting::kUserData), token);
  EXPECT_EQ(holder_->Query(0, 0, [](auto&&...) {}), 1u) << "the first query of all";
}

TEST_F(SignallingLink, AsksAgainUnlessAResultLeavesItWithALinkAndANatCheckServer) {
  support::ScriptedServer broker(ConnAckWith(0));
  const SrvInfo ust{"p2papp", 1, 0, Origin(broker.port()), "", ""};
  const SrvInfo nat_check{"natcheck", 1, 0, kNatCheckUrl, "", ""};
  const struct {
    uint32_t code;
    std::vector<SrvInfo> servers;
    int delayed_queries;
  } cases[] = {
      {1, {ust, nat_check}, 0},
      {0, {ust, nat_check}, 1},
      {1, {}, 1},
      {1, {ust}, 1},
      {1, {nat_check}, 1},
      {1, {ust, nat_check, {"upgrade", 1, 0, "", "", ""}}, 1},
      {1, {{"p2papp", 1, 0, "http://127.0.0.1", "", ""}, nat_check}, 1},
      {1, {{"p2papp", 1, 0, ust.url_, "", "a=b&sVer=9"}, nat_check}, 1},
  };
  for (const auto& c : cases) {
    context().Config().Clear();
    link_->Start();
    Complete(c.code, c.servers);
    link_->Stop();
    EXPECT_EQ(DelayedQueries(), c.delayed_queries) << "case " << &c - cases;
  }
}

TEST_F(SignallingLink, AServerThatAResultNamesTakesThePlaceOfAPendingRestart) {
  support::ScriptedServer refusing(ConnAckWith(3));
  support::ScriptedServer silent([](support::Connection& connection) { connection.ReadToEnd(); });
  StartAt(Origin(refusing.port()));
  EXPECT_EQ(NextReport().code, 3);  // a restart is pending
  Complete(1, {{"p2papp", 1, 0, Origin(silent.port()), "", ""},
               {"natcheck", 1, 0, kNatCheckUrl, "", ""}});
  const std::string token = ReadSetting(setting::kUserData);
  Advance(1000);
  EXPECT_EQ(ReadSetting(setting::kUserData), token) << "the new link was started again";
}

TEST_F(SignallingLink, AResultThatComesWhileTheLinkIsUpLeavesTheLinkAlone) {
  support::Mosquitto broker;
  const SrvInfo nat_check{"natcheck", 1, 0, kNatCheckUrl, "", ""};
  link_->Start();
  Complete(1, {{"p2papp", 1, 0, Origin(broker.port()), "", "a=1"}, nat_check});
  ASSERT_EQ(NextReport().code, kOnline);
  const std::string token = ReadSetting(setting::kUserData);

  Complete(1, {{"p2papp", 1, 0, Origin(broker.port()), "", "a=2"}, nat_check});
  Advance(1000);
  EXPECT_EQ(ReadSetting(setting::kUserData), token);
  EXPECT_TRUE(link_->IsOnline());
  EXPECT_EQ(reports_.All().size(), 1u);
}

TEST_F(SignallingLink, AQueryForTheNatCheckServerDoesNotCancelARestart) {
  support::ScriptedServer broker(ConnAckWith(3));
  entrance_.RemoveServer("natcheck");
  FindEntrance();
  WriteSetting(setting::kUstUrl, Origin(broker.port()) + "/?");
  link_->Start();
  EXPECT_EQ(NextReport().code, 3);
  ASSERT_TRUE(WaitUntil([] { return DelayedQueries() > 0; }));
  EXPECT_EQ(entrance_.Queries().at(0), "natcheck");

  Complete(1, {{"natcheck", 1, 0, kNatCheckUrl, "", ""}});
  Advance(1000);
  EXPECT_EQ(NextReport().code, 3);
}

TEST_F(SignallingLink, OurValuesArriveWhateverTheyHoldAndNoSecretIsLogged) {
  const std::string password = "p&username=x&sslmask=1";
  support::Mosquitto broker(support::BrokerOptions{{{"u", password}}});
  standin::SignallingServer server(broker.port(), "u", password);
  WriteSetting(setting::kClientId, "willtopic=x&y");
  WriteSetting(setting::kMqttPassword, password);

  testing::internal::CaptureStdout();
  link_->Start();
  Complete(1, {{"p2papp", 1, 0, Origin(broker.port()), "", "username=u&clientid=theirs"}});
  const int code = NextReport().code;
  client_->SendMsg(R"({"session-flag":"hidden"})"s);
  link_->Stop();
  const std::string log = testing::internal::GetCapturedStdout();

  ASSERT_EQ(code, kOnline);
  ASSERT_TRUE(server.WaitFor("unregister"));
  EXPECT_EQ(server.Requests("unregister")[0].topic, "app/ust/json/willtopic=x&y");
  EXPECT_THAT(broker.Log(), HasSubstr(" as app_willtopic=x&y_"));
  EXPECT_THAT(log, HasSubstr(R"(msg : {"session-flag":"***"})"));
  for (const char* secret : {"p&", "theirs", "hidden"}) EXPECT_THAT(log, Not(HasSubstr(secret)));
}

TEST_F(SignallingLink, DecryptsTheServersCredentialsOnceTheHostNamesTheKeyMaterial) {
  support::Mosquitto broker(
      support::BrokerOptions{{{"alice", "a password of exactly 32 letters"}}});
  entrance_.SetServer("p2papp", {Origin(broker.port()),
                                 "username="s + support::kEncryptedUser +
                                     "&password=" + support::kEncryptedPassword + "&sVer=1.0.0"});
  WriteSetting(setting::kClientId, "dev42");
  FindEntrance();
  link_->Start();
  ASSERT_TRUE(WaitUntil([] { return DelayedQueries() > 0; }));

  const support::TempDir dir;
  WriteSetting(setting::kCredentialKeyPathName, dir.Write("material", support::KeyMaterial()));
  Advance(2000);
  EXPECT_EQ(NextReport().code, kOnline);
}

TEST_F(SignallingLink, VerifiesTheServerUnlessTheHostSwitchesThatOff) {
  const support::Certificates certs;
  const support::TempDir dir;
  const std::string absent = dir.Path("absent.pem");
  const struct {
    const char* type;
    support::Identity server;
    std::string ca;
    const char* mode;
    bool mutual;  // the server demands a client certificate, and the host has one
    int code;
  } cases[] = {
      {"p2papp", certs.server, certs.ca, "3", false, kOnline},
      {"p2papp", certs.foreign, certs.ca, "3", false, -2},
      {"p2papp", certs.wrong_host, certs.ca, "3", false, -2},
      {"p2papp", certs.server, absent, "", false, -2},  // the system's authorities do not know ours
      {"p2papp", certs.foreign, absent, "1", false, kOnline},
      {"sec-p2papp", certs.server, certs.ca, "3", true, kOnline},
      {"sec-p2papp", certs.foreign, certs.ca, "3", true, -2},
      {"sec-p2papp", certs.foreign, absent, "1", true, kOnline},
      {"sec-p2papp", certs.foreign, absent, "1", false, kOnline},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(&c - cases);
    support::Mosquitto broker(support::BrokerOptions{{}, c.server, c.mutual ? certs.ca : ""});
    WriteSetting(setting::kSrvType, c.type);
    WriteSetting(setting::kCaPathName, c.ca);
    WriteSetting(setting::kCertPathName, c.mutual ? certs.client.cert : absent);
    WriteSetting(setting::kKeyPathName, c.mutual ? certs.client.key : absent);
    WriteSetting(setting::kCertsMode, c.mode);
    ca_updates_ = 0;
    reports_seen_ = reports_.All().size();

    // The server's record tries to choose the mode and the authority itself.
    StartAt(Origin(broker.tls_port(), "mqtts"), "sslmask=1&ca_pathname=" + certs.foreign_ca);
    EXPECT_EQ(NextReport().code, c.code);
    link_->Stop();
    EXPECT_EQ(ca_updates_ > 0, c.code == -2);
  }
}

// A link may outlive the facade, whose going takes the sessions with it.
TEST(AppClientMqtt, RefusesToConnectOrSubscribeOnceTheFacadeHasGone) {
  AppClientContext::Instance().Init();
  const auto link = MakeAppClientMqtt(nullptr);
  AppClientContext::Instance().UnInit();
  EXPECT_EQ(link->Connect("mqtt://127.0.0.1:1/?clientid=c"), -1);
  EXPECT_EQ(link->Subscribe("c/ust/json"), -1);
  EXPECT_EQ(link->Publish("app/ust/json/c", "{}"), -1);
  EXPECT_EQ(link->Close(), 0);
}

}  // namespace
}  // namespace zolcloud
