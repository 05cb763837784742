#include "signalling/app_client_ust.h"

#include <gmock/gmock.h>

#include <boost/make_shared.hpp>

#include "context/settings.h"
#include "fixtures/context_test.h"
#include "netcom/data_buffer.h"
#include "signalling/mqtt_connect.h"

namespace zolcloud {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::Not;

struct DeviceMessages : P2PListener {
  void OnResp(RespMsgPacket& packet) override { commands.push_back(packet.header.command); }
  std::vector<std::string> commands;
};

// The client and its handler, with the test in place of the link.
class UstClient : public fixtures::ContextTest {
 protected:
  struct Sent {
    std::string text;
    uint64_t at;
  };

  UstClient() {
    EXPECT_EQ(RegisterUstProtocol(*protocols_, client_), 0);
    client_->SetSendFunc([this](IMqttSession&, const std::string& text) {
      sent_.push_back({text, platform::MonotonicMillis()});
      return 0;
    });
  }
  ~UstClient() override { LinkDown(); }

  void LinkUp() {
    OnLoop([&] { client_->OnConnect(); });
  }
  void LinkDown() {
    OnLoop([&] { client_->OnDisConnect(); });
  }

  void Receive(std::string_view text, std::string_view topic = "c1/ust/json", int times = 1) {
    const auto message = MakeCounted<CNETCOMBuffer>(ByteView(topic));
    message->set_next(MakeCounted<CNETCOMBuffer>(ByteView(text)));
    OnLoop([&] {
      for (int i = 0; i < times; ++i) router_->OnMessage(0, message.get());
    });
  }
  void AnswerRegister(const std::string& code, const std::string& interval = "0") {
    Receive(R"({"header":{"command":"register"},"content":{"result":{"code":")" + code +
            R"("},"heartbeat":{"interval":)" + interval + "}}}");
  }

  // What has been sent since the last call, after moving the clock on.
  std::vector<Sent> TakeSent(uint64_t advance_ms = 0) {
    Advance(advance_ms);
    std::vector<Sent> taken;
    OnLoop([&] { taken.swap(sent_); });
    return taken;
  }

  // The first request after the cause has this command, and comes after the delay, not before.
  void ExpectAfter(uint64_t delay_ms, const std::string& command,
                   const std::function<void()>& cause) {
    uint64_t start = 0;
    OnLoop([&] { start = platform::MonotonicMillis(); });
    cause();
    Advance(delay_ms - 50);
    const auto sent = TakeSent(50);
    ASSERT_FALSE(sent.empty()) << delay_ms;
    EXPECT_THAT(sent[0].text, HasSubstr("\"command\":\"" + command + '"'));
    EXPECT_GE(sent[0].at - start, delay_ms);
  }

  std::vector<Sent> sent_;  // the loop's own
  const boost::shared_ptr<ProtocolRegistry> protocols_ = boost::make_shared<ProtocolRegistry>();
  const boost::shared_ptr<DeviceMessages> devices_ = boost::make_shared<DeviceMessages>();
  const boost::shared_ptr<AppClientUst> client_ =
      boost::make_shared<AppClientUst>(protocols_, devices_);
  const boost::shared_ptr<MqttConnect> router_ =
      boost::make_shared<MqttConnect>(protocols_, nullptr, nullptr);
};

constexpr uint64_t kHour = 3600000;

TEST_F(UstClient, HeadersTakeDefaultsForMissingSettingsAndLeaveEmptyOnesOut) {
  LinkUp();
  WriteSetting(setting::kClientId, "a\"b\\");
  WriteSetting(setting::kApp, "");
  WriteSetting(setting::kAppType, "7");
  WriteSetting(setting::kOem, "B1");
  WriteSetting(setting::kUserData, "251");
  LinkUp();
  LinkDown();

  const auto sent = TakeSent();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].text,
            R"({"header":{"flag":"zolcloud","version":"v3.2.5.3","command":"register",)"
            R"("client":{"id":"zolapp","type":"3","oem":"A0000","app":"1001"}}})");
  EXPECT_EQ(sent[1].text,
            R"({"header":{"flag":"zolcloud","version":"v3.2.5.3","command":"register",)"
            R"("userdata":"251","client":{"id":"a\"b\\","type":"7","oem":"B1"}}})");
  EXPECT_EQ(sent[2].text,
            R"({"header":{"flag":"zolcloud","version":"v3.2.5.3","command":"unregister",)"
            R"("client":{"id":"a\"b\\"}}})");
}

TEST_F(UstClient, HeartbeatsFollowTheLatestGrantUntilTheLinkGoesDown) {
  AnswerRegister("0", "100000");
  ExpectAfter(200000, "heartbeat", [&] { AnswerRegister("0", "200000"); });
  EXPECT_EQ(TakeSent(200000).size(), 1u);

  AnswerRegister("0", "0");
  EXPECT_EQ(TakeSent(kHour).size(), 0u);

  AnswerRegister("0", "100000");
  LinkDown();
  EXPECT_EQ(TakeSent(kHour).size(), 1u) << "only the unregister request";
}

TEST_F(UstClient, AnAbsurdIntervalNeitherOverflowsNorFloods) {
  ExpectAfter(24 * kHour, "heartbeat", [&] { AnswerRegister("0", "1e300"); });
  ExpectAfter(100, "heartbeat", [&] { AnswerRegister("0", "0.001"); });
}

TEST_F(UstClient, RepeatsARefusedRegistrationEverMoreSlowly) {
  ExpectAfter(10000, "register", [&] { AnswerRegister("00"); });
  ExpectAfter(20000, "register", [&] { Receive(R"({"header":{"command":"register"}})"); });
  for (uint64_t refusals = 3; refusals <= 13; ++refusals) {
    ExpectAfter(std::min<uint64_t>(refusals, 12) * 10000, "register", [&] { AnswerRegister("1"); });
  }

  AnswerRegister("1");
  AnswerRegister("0");
  EXPECT_EQ(TakeSent(kHour).size(), 0u);
  ExpectAfter(10000, "register", [&] { AnswerRegister(""); });
}

TEST_F(UstClient, RegistersOnceMoreWhenTheServerAsksButBoundsAFlood) {
  constexpr char kNotify[] = R"({"header":{"command":"notify-register"}})";
  Receive(kNotify, "c1/ust/json", /*times=*/100);
  EXPECT_EQ(TakeSent(kHour).size(), 16u);

  ExpectAfter(2000, "register", [&] { Receive(kNotify); });
  EXPECT_EQ(TakeSent(kHour).size(), 0u);
}

TEST_F(UstClient, PassesOnOnlyTheMessagesAboutDevices) {
  for (const std::string command :
       {"p2pconnect", "heartbeat", "device-state", "", "sub-device-state"}) {
    Receive(R"({"header":{"command":")" + command + "\"}}");
  }
  Receive("");
  EXPECT_THAT(devices_->commands, ElementsAre("p2pconnect", "device-state", "sub-device-state"));
}

TEST_F(UstClient, TheTopicChoosesProtocolAndFormat) {
  EXPECT_EQ(RegisterUstProtocol(*protocols_, boost::make_shared<INetWork>()), -1);
  const struct {
    const char* topic;
    size_t delivered;
  } cases[] = {{"c/ust/json/more", 1}, {"/ust/json", 1}, {"c/ust/", 1},
               {"c/ust", 0},           {"c/ust/xml", 0}, {"c/other/json", 0}};
  for (const auto& c : cases) {
    devices_->commands.clear();
    Receive(R"({"header":{"command":"p2pconnect"}})", c.topic);
    EXPECT_EQ(devices_->commands.size(), c.delivered) << c.topic;
  }
}

TEST_F(UstClient, LogsMessagesUpTo4096BytesWithoutTheirSessionFlag) {
  std::string text = R"({"session-flag":"secret"})";
  text.resize(4096, ' ');
  testing::internal::CaptureStdout();
  Receive(text);
  Receive(text + ' ');
  const std::string log = testing::internal::GetCapturedStdout();
  EXPECT_THAT(log, HasSubstr(R"(topic:c1/ust/json msg:{"session-flag":"***"})"));
  EXPECT_THAT(log, HasSubstr("topic:c1/ust/json msglen:4097"));
  EXPECT_THAT(log, Not(HasSubstr("secret")));
}

}  // namespace
}  // namespace zolcloud
