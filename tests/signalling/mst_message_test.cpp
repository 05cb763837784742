#include "signalling/mst_message.h"

#include <gmock/gmock.h>

namespace zolcloud {
namespace {

using testing::HasSubstr;

SrvResourceInfo DecodeContent(const std::string& content) {
  return DecodeMstReply("<envelope><content>" + content + "</content></envelope>");
}

std::string Server(const std::string& type, int result) {
  return "<server><server-type>" + type + "</server-type><query-result>" + std::to_string(result) +
         "</query-result></server>";
}

TEST(MstQuery, NamesTheTypesOfTheMaskWithTheirCompanions) {
  EXPECT_THAT(
      EncodeMstQuery({1, 0xFFFFFFFF, 0, "", "", ""}),
      HasSubstr("<server-type>userapp,sec-userapp,userdev,usernologin,sec-usernologin,userdeli,"
                "alarmdev,alarmapp,sec-alarmapp,p2pust,p2pdev,p2papp,sec-p2papp,natcheck,upgrade,"
                "appinfo,awaken,oauth2,csmsd,csmsu,opms,devshadow,cspm,log,openapi,pushserver,sso,"
                "tlscer,tlsbks,tlsder</server-type>"));
  EXPECT_THAT(EncodeMstQuery({1, 0xFC000000, 0, "", "", ""}),
              HasSubstr("<server-type></server-type>"));
}

TEST(MstQuery, SettingsCannotAddMarkup) {
  EXPECT_THAT(EncodeMstQuery({1, 0, 0xFFFFFFFF, "a&b", "\"'", "</client-id>"}),
              HasSubstr("<oem>a&amp;b</oem><devid></devid><public-ip>&quot;&apos;</public-ip>"
                        "<client-id>&lt;/client-id&gt;</client-id><regionid>-1</regionid>"));
}

TEST(MstReply, ReadsEveryFieldWhateverTheResult) {
  const SrvResourceInfo info = DecodeMstReply(R"(<?xml version="1.0" encoding="UTF-8"?>
    <envelope>
      <header><seq>7</seq><timestamp>-3</timestamp><result>1</result><seq>8</seq></header>
      <content>
        <client-regionid>4</client-regionid><ip-validity>-1</ip-validity><other>1</other>
        <server>
          <server-type>p2papp</server-type><query-result>1</query-result><regionid>5</regionid>
          <url>mqtt://h:1</url><uri>/t</uri><param>a=1&amp;b=2</param><URL>wrong case</URL>
        </server>
        <server><server-type></server-type><url/><query-result></query-result></server>
      </content>
    </envelope>)");
  EXPECT_EQ(info.seq_, 7);
  EXPECT_EQ(info.timestamp_, -3);
  EXPECT_EQ(info.client_regionid_, 4);
  EXPECT_EQ(info.ip_validity_, 0xFFFFFFFFu);
  using testing::FieldsAre;
  EXPECT_THAT(info.srv_info_,
              testing::ElementsAre(FieldsAre("p2papp", 1, 5, "mqtt://h:1", "/t", "a=1&b=2"),
                                   FieldsAre("", 0, 0, "", "", "")));
}

TEST(MstReply, RaisesTheLongestDelayToThirtySeconds) {
  const struct {
    std::string text;
    uint32_t max;
  } cases[] = {{"45000", 45000}, {"12000", 30000}, {"-5", 30000}, {"soon", 30000}, {"", 30000}};
  for (const auto& c : cases) {
    EXPECT_EQ(DecodeContent("<re-maxtime>" + c.text + "</re-maxtime>").re_max_time_, c.max)
        << c.text;
  }
}

TEST(MstReply, ABodyWithoutElementsIsAReplyWithoutServers) {
  for (const char* body : {"", "busy", "<envelope><content><ser", "<envelope/>"}) {
    const SrvResourceInfo info = DecodeMstReply(body);
    EXPECT_TRUE(info.srv_info_.empty()) << body;
    EXPECT_EQ(info.re_max_time_, 2000u) << body;
    EXPECT_EQ(info.re_min_time_, 2000u) << body;
  }
}

TEST(MstReply, ChoosesBetweenATypeAndItsTlsCompanion) {
  const struct {
    std::string servers;
    const char* kept;
  } cases[] = {
      {Server("p2papp", 1) + Server("sec-p2papp", 1) + Server("log", 1), "sec-p2papp log "},
      {Server("sec-p2papp", 0) + Server("p2papp", 1), "p2papp "},
      {Server("p2papp", 1) + Server("sec-p2papp", -1), "p2papp sec-p2papp "},
      {Server("sec-p2papp", 0), ""},
      {Server("sec-alarmapp", 1) + Server("p2papp", 1), "sec-alarmapp p2papp "},
      {Server("userapp", 1) + Server("sec-userapp", 2) + Server("sec-usernologin", 0),
       "sec-userapp "}};
  for (const auto& c : cases) {
    std::string kept;
    for (const SrvInfo& server : DecodeContent(c.servers).srv_info_) {
      kept += server.server_type_ + " ";
    }
    EXPECT_EQ(kept, c.kept) << c.servers;
  }
}

}  // namespace
}  // namespace zolcloud
