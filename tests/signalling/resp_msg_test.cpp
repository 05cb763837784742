#include "signalling/resp_msg.h"

#include <gmock/gmock.h>

#include "signalling/log_mask.h"

namespace zolcloud {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

// Through a clone, so every field has to survive copying too.
template <typename Content>
Content Parse(const std::string& command, const std::string& content) {
  RespMsgPacket packet;
  packet.ParseJson(R"({"content":)" + content + R"(,"header":{"command":")" + command + "\"}}");
  const auto taken = packet.TakeContent<Content>();
  EXPECT_FALSE(packet.content);
  if (!taken) throw std::runtime_error("no content of the expected class");
  return dynamic_cast<Content&>(*taken->Clone());
}

TEST(UstResponse, ReadsTheHeaderOverExactlyTheGivenLength) {
  const std::string text =
      "\xef\xbb\xbf"
      R"({"header":{"flag":"f","command":"c","seq":"1","session":"s","user-data":"u"}}junk)";
  RespMsgPacket packet;
  packet.ParseJson(std::string_view(text).substr(0, text.size() - 4));
  const RespMsgHeader& h = packet.header;
  EXPECT_THAT((std::vector{h.flag, h.version, h.command, h.seq, h.session, h.user_data}),
              ElementsAre("f", "v1.1", "c", "1", "s", "u"));
}

TEST(UstResponse, MalformedTextsLeaveNoContent) {
  const std::string deep = std::string(500000, '[') + std::string(500000, ']');
  const struct {
    std::string text, command;
  } cases[] = {
      {"", ""},
      {"[]", ""},
      {R"({"header":{"command":"register"},"content":{})", ""},
      {R"({"header":"register"})", ""},
      {R"({"header":{"command":7}})", ""},
      {std::string(1000000, '['), ""},
      {R"({"header":{"command":"\""},"n":0.00000000001e-2147483639})", ""},
      {R"({"header":{"command":"e-2147483639"},"n":[-2147483639,1E-99999999]})", "e-2147483639"},
      {R"({"header":{"command":"register"}})", "register"},
      {R"({"header":{"command":"p2pconnect"},"content":)" + deep + "}", "p2pconnect"},
  };
  for (const auto& c : cases) {
    RespMsgPacket packet;
    packet.ParseJson(c.text);
    EXPECT_EQ(packet.header.command, c.command) << c.text.substr(0, 60);
    EXPECT_FALSE(packet.content) << c.text.substr(0, 60);
  }
}

TEST(UstResponse, AnotherCommandGetsABareContent) {
  RespMsgPacket packet;
  packet.ParseJson(R"({"header":{"command":"heartbeat"},"content":{"result":{"code":"0"}}})");
  ASSERT_TRUE(packet.content);
  EXPECT_FALSE(packet.content->Clone());
  EXPECT_FALSE(packet.TakeContent<RespMsgContentRegister>());
}

TEST(UstResponse, ReadsARegistration) {
  const auto c = Parse<RespMsgContentRegister>("register", R"({"expire":"60",
      "result":{"code":"0","extcode":"1","extmsg":"m"},"heartbeat":{"interval":2.5}})");
  EXPECT_THAT((std::vector{c.code, c.extcode, c.extmsg, c.expire}),
              ElementsAre("0", "1", "m", "60"));
  EXPECT_EQ(c.heartbeat_interval, 2.5);
}

TEST(UstResponse, ReadsEveryFieldOfAConnectAnswer) {
  const auto c = Parse<RespMsgContentP2PConnect>("p2pconnect", R"({"result":{"code":"-2"},
      "devid":"d","session-flag":"f","resp-session-id":4294967295,"nettype":2,"netsubtype":3,
      "pub-ip":"p","pub-udpport":65540,"loc-udpport":5,"loc-ip":["l1","l2"],"connect-mode":["m"],
      "force-trans-type":"t","utd-pub-ip":"r","utd-pub-udpport":6,"dest-ip":["x"],
      "dest-port":[80,65617],"kcpParam":{"mode":"fast","sndwnd":7},"appTrans":{"tlsDevPort":8}})");
  EXPECT_THAT(
      (std::vector{c.code, c.devid, c.session_flag, c.pub_ip, c.force_trans_type, c.utd_pub_ip}),
      ElementsAre("-2", "d", "f", "p", "t", "r"));
  EXPECT_THAT((std::vector<int>{c.resp_session_id, c.kcp_param.mode, c.nettype, c.netsubtype,
                                c.pub_udpport, c.loc_udpport, c.utd_pub_udpport, c.kcp_param.sndwnd,
                                c.tls_dev_port, c.kcp_param.rcvwnd}),
              ElementsAre(-1, 1, 2, 3, 4, 5, 6, 7, 8, 128));
  EXPECT_THAT(c.loc_ip, ElementsAre("l1", "l2"));
  EXPECT_THAT(c.connect_mode, ElementsAre("m"));
  EXPECT_THAT(c.dest_ip, ElementsAre("x"));
  EXPECT_THAT(c.dest_port, ElementsAre(80, 81));
}

TEST(UstResponse, AMemberOfTheWrongTypeCountsAsAbsent) {
  const auto c = Parse<RespMsgContentP2PConnect>("p2pconnect", R"({"result":{"code":0},"devid":null,
      "resp-session-id":"1","pub-udpport":1.5,"loc-ip":[1,"a",{}],"dest-ip":"x","dest-port":["1"],
      "kcpParam":"fast","appTrans":[]})");
  EXPECT_FALSE(c.Succeeded());
  EXPECT_EQ(c.devid, "");
  EXPECT_EQ(c.resp_session_id, 0);
  EXPECT_EQ(c.pub_udpport, 0);
  EXPECT_THAT(c.loc_ip, ElementsAre("a"));
  EXPECT_THAT(c.dest_ip, IsEmpty());
  EXPECT_THAT(c.dest_port, IsEmpty());
}

TEST(UstResponse, DeviceStatesFallBackToTheDefaultUserKey) {
  using State = RespMsgContentGetDeviceState;
  const auto one = Parse<State>("device-state", R"({"state-r":"r","state-s":"s","devid":"d"})");
  EXPECT_THAT((std::vector{one.state_r, one.state_s, one.devid, one.usrkey}),
              ElementsAre("r", "s", "d", "loc_def"));
  EXPECT_EQ(Parse<State>("device-state", R"({"usrkey":""})").usrkey, "");

  const auto many = Parse<RespMsgContentSubDeviceState>("sub-device-state", R"({
      "state-r":{"register":["a","b"],"unregister":["c"]},
      "state-s":{"aonline":["d","e"],"aoffline":["f"],"usrkey":["k"]},
      "awaken-id":"w","devices":["g"],"types":["t"]})");
  using List = std::vector<std::string>;
  EXPECT_THAT((std::vector{many.registered, many.unregistered, many.registered_keys, many.online,
                           many.offline, many.online_keys, many.devices, many.types}),
              ElementsAre(List{"a", "b"}, List{"c"}, List{"loc_def", "loc_def"}, List{"d", "e"},
                          List{"f"}, List{"k"}, List{"g"}, List{"t"}));
  EXPECT_EQ(many.awaken_id, "w");
}

TEST(UstLog, MasksEverySessionFlag) {
  const struct {
    const char *message, *logged;
  } cases[] = {
      {R"({"devid":"d"})", R"({"devid":"d"})"},
      {R"({"session-flag":"abc","n":1})", R"({"session-flag":"***","n":1})"},
      {R"("session-flag" : "a\"b","session-flag":"c")",
       R"("session-flag" : "***","session-flag":"***")"},
      {R"({"session-flag":"cut short\)", R"({"session-flag":"***)"},
  };
  for (const auto& c : cases) EXPECT_EQ(MaskSessionFlag(c.message), c.logged);
}

}  // namespace
}  // namespace zolcloud
