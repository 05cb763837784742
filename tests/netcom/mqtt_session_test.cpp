#include "protocol_session_fixture.h"
#include "support/bytes.h"
#include "support/mosquitto.h"
#include "support/mqtt_client.h"

namespace zolcloud {
namespace {

using support::Connection;
using support::Hex;
using support::Mosquitto;
using support::MqttClient;
using support::MqttPublishBytes;

std::string Url(uint16_t port, const std::string& rest = "/?clientid=c1",
                const std::string& scheme = "mqtt") {
  return scheme + "://127.0.0.1:" + std::to_string(port) + rest;
}

void ExpectBytes(Connection& peer, std::string_view hex) {
  const std::string received = peer.Read(Hex(hex).size());
  EXPECT_EQ(Bytes(received.begin(), received.end()), Hex(hex));
}

class MqttSessionTest : public ProtocolSessionTest {
 protected:
  // Starts a session to the scripted server, and returns the server's end behind the CONNECT.
  Connection& Dial() {
    id_ = mqtt_.Start(Url(server_.port()), user_);
    Connection& peer = *peers_.Next();
    ExpectBytes(peer, "10 10 0006 4d5149736470 03 02 001e 0002 6331");
    return peer;
  }

  Connection& Connect() {
    Connection& peer = Dial();
    peer.Write(Hex("20 02 00 00"));
    EXPECT_EQ(user_->Next(), "result 0");
    return peer;
  }

  // Everything that the peer sent before has been handled, and the session is still up.
  void ExpectAlive(Connection& peer) {
    peer.Write(MqttPublishBytes("alive", ""));
    EXPECT_EQ(user_->Next(), "alive: ");
  }

  MqttSessionManager& mqtt_ = net_->mqtt_manager();
  uint32_t id_ = 0;
};

TEST_F(MqttSessionTest, ExchangesMessagesThroughMosquittoAndLeavesItsWill) {
  const support::Certificates certs;
  const Mosquitto broker({{{"u", "a&b=c"}}, certs.server, certs.ca});
  const auto other = MqttClient::Connect(broker.port(), "other", "u", "a&b=c");
  ASSERT_TRUE(other && other->Subscribe("out/#"));
  MqttOptions own;
  own.client_id = std::string(80, 'c');
  own.password = "a&b=c";
  own.will = {"out/will", "{\"gone\":\"&\"}"};
  own.tls = {3, certs.ca, certs.client.cert, certs.client.key};
  const std::string long_topic(300, 't');
  const std::string large(700000, 'x');

  for (const std::string& url :
       {Url(broker.port(), "/?username=u"), Url(broker.tls_port(), "/?username=u", "mqtts")}) {
    id_ = mqtt_.Start(url, user_, own);
    ASSERT_EQ(user_->Next(), "result 0") << broker.Log();
    EXPECT_EQ(mqtt_.Subscribe(id_, "in"), 0);
    EXPECT_EQ(mqtt_.Subscribe(id_, long_topic), 0);
    EXPECT_EQ(net_->Publish(id_, "out/data", large), 0);
    EXPECT_TRUE(other->Receive().value().payload == large);

    other->Publish("in", "small");
    other->Publish(long_topic, large);
    EXPECT_EQ(user_->Next(), "in: small");
    EXPECT_TRUE(user_->Next() == long_topic + ": " + large);

    EXPECT_EQ(mqtt_.Stop(id_), 0);
    EXPECT_THAT(other->Receive().value(), testing::FieldsAre("out/will", own.will->message));
    EXPECT_EQ(net_->Publish(id_, "out/data", "late"), -1);
  }
  EXPECT_EQ(id_, 0x08000002u);
  EXPECT_THAT(broker.Log(), testing::HasSubstr(*own.client_id));
  EXPECT_TRUE(user_->empty());
}

TEST_F(MqttSessionTest, ReportsMosquittosRefusalAndItsDeathOnce) {
  Mosquitto broker({{{"u", "right"}}, std::nullopt});
  id_ = mqtt_.Start(Url(broker.port(), "/?clientid=c&username=u&password=wrong"), user_);
  EXPECT_EQ(user_->Next(), "result 5");
  Settle();
  EXPECT_EQ(mqtt_.Stop(id_), 0);

  id_ = mqtt_.Start(Url(broker.port(), "/?clientid=c&username=u&password=right"), user_);
  EXPECT_EQ(user_->Next(), "result 0");
  broker.Stop();
  EXPECT_EQ(user_->Next(), "closed 0");
  PassTime(60000);
  EXPECT_TRUE(user_->empty());
  EXPECT_EQ(mqtt_.Publish(id_, "t", "m"), -1);
  EXPECT_EQ(mqtt_.Stop(id_), 0);
}

TEST_F(MqttSessionTest, TellsARejectedCertificateFromOtherFailuresAndRemovesItself) {
  const support::Certificates certs;
  const std::string query = "/?clientid=c&ca_pathname=" + certs.ca +
                            "&cert_pathname=" + certs.client.cert +
                            "&key_pathname=" + certs.client.key;
  const auto expect_failure = [&](const std::string& url, const char* report) {
    id_ = mqtt_.Start(url, user_);
    EXPECT_EQ(user_->Next(), report);
    Settle();
    EXPECT_EQ(mqtt_.Stop(id_), -1);
  };
  for (const support::Identity& identity : {certs.foreign, certs.wrong_host, certs.expired}) {
    SCOPED_TRACE(identity.cert);
    const Mosquitto broker({{}, identity});
    expect_failure(Url(broker.tls_port(), query + "&sslmask=2", "mqtts"), "result -2");
    id_ = mqtt_.Start(Url(broker.tls_port(), query, "mqtts"), user_);
    EXPECT_EQ(user_->Next(), "result 0") << "without the mask nothing is verified";
    mqtt_.Stop(id_);
  }
  const support::ReservedPort closed;
  expect_failure(Url(closed.port()), "result -1");
  EXPECT_EQ(mqtt_.Start(Url(closed.port(), "/no-query"), user_), 0u);
}

TEST_F(MqttSessionTest, SendsItsFirstFlightAndSubscribesToTheDefaultTopic) {
  id_ = mqtt_.Start(
      Url(server_.port(), "/ust/d?clientid=c&subtopic=a&subtopic2=b&pubtopic=p&pubmsg=m"), user_);
  Connection& peer = *peers_.Next();
  ExpectBytes(peer,
              "10 0f 0006 4d5149736470 03 02 001e 000163"
              "82 0a 0001 000161 00 000162 00"
              "30 04 000170 6d");
  EXPECT_EQ(mqtt_.Publish(id_, "t", "too early"), -1);
  EXPECT_EQ(mqtt_.Subscribe(id_, "too early"), -1);

  peer.Write(Hex("20 02 00 00"));
  EXPECT_EQ(user_->Next(), "result 0");
  ExpectBytes(peer, "82 06 0002 000164 00");
  peer.Write(Hex("90 04 0001 0000  90 03 0002 00  40 02 0007"));
  ExpectAlive(peer);
}

TEST_F(MqttSessionTest, FailsWithoutAnAcceptingConnAck) {
  const std::pair<const char*, const char*> cases[] = {
      {"20 02 00 04", "result 4"}, {"90 03 00 00 00", "result -1"}, {"20 00", "result -1"}};
  for (const auto& [answer, report] : cases) {
    Connection& peer = Dial();
    peer.Write(Hex(answer + std::string("20 02 00 00")));
    EXPECT_EQ(user_->Next(), report);
    peer.ReadToEnd();
    EXPECT_TRUE(peer.ended());
  }

  const uint64_t start = platform::MonotonicMillis();
  Dial();
  ExpectReportAfter(start, 10000, "result -1");
  EXPECT_TRUE(user_->empty());
  EXPECT_EQ(mqtt_.Stop(id_), 0);
}

TEST_F(MqttSessionTest, ClosesOnAMalformedPacketOrAForeignSubAck) {
  for (const char* bad :
       {"30 03 0002 74", "30 80 80 80 80 00", "30 ff ff ff 7f", "90 03 0001 00"}) {
    SCOPED_TRACE(bad);
    Connect().Write(Hex(bad + std::string("30 03 0001 74")));
    EXPECT_EQ(user_->Next(), "closed 0");
  }
  Settle();
  EXPECT_TRUE(user_->empty());
}

TEST_F(MqttSessionTest, PingsEveryThirtySecondsAndClosesWhenNoAnswerComesInTen) {
  uint64_t start = platform::MonotonicMillis();
  Connection& peer = Connect();
  PassTimeUntil(start, 30000, [&] { return peer.WaitReadable(std::chrono::milliseconds(0)); });
  ExpectBytes(peer, "c0 00");
  peer.Write(Hex("d0 00"));
  ExpectAlive(peer);

  start = platform::MonotonicMillis() + 30000;
  PassTime(30000);
  ExpectBytes(peer, "c0 00");
  ExpectAlive(peer);
  ExpectReportAfter(start, 10000, "closed 0");
  PassTime(60000);
  EXPECT_EQ(peer.ReadToEnd(), "");
  EXPECT_TRUE(user_->empty());
}

// The loop may report before the starter has the port id, and while another thread stops.
TEST_F(MqttSessionTest, AUserMayPublishFromItsResultAndBeFreedAtAnyTime) {
  struct Eager : SessionUser {
    void OnResult(IZolNetComSession* session, int) override {
      ZolNetCom()->Publish(session->GetPortId(), "echo", "hi");
    }
  };
  const support::ScriptedServer broker([](Connection& peer) {
    peer.Write(Hex("20 02 00 00"));
    support::ReadMqttPacket(peer);
    while (peer.Write(peer.ReadSome()) && !peer.ended()) {
    }
  });
  for (int round = 0; round < 200; ++round) {
    const auto user = boost::make_shared<Eager>();
    const uint32_t id = mqtt_.Start(Url(broker.port()), user);
    if (round % 4 == 0) {
      ASSERT_EQ(user->Next(), "echo: hi");
    }
    ASSERT_EQ(mqtt_.Stop(id), 0);
  }
}

}  // namespace
}  // namespace zolcloud
