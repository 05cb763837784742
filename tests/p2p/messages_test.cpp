#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "p2p/p2p_requests.h"
#include "p2p/path_test_message.h"
#include "p2p/session_flag.h"
#include "support/bytes.h"
#include "udp/message_head.h"

namespace zolcloud {
namespace {

using testing::EndsWith;
using testing::MatchesRegex;

TEST(SessionFlag, StrewsTheIdInOrderAmongLettersAndEndsWithOurAddress) {
  std::set<std::string> seen;
  std::set<size_t> first_positions;
  for (int i = 0; i < 200; ++i) {
    std::string flag = BuildSessionFlag("ZOL0AB-9Z", "203.0.113.7", 4012, 42).value();
    seen.insert(flag);
    first_positions.insert(flag.find('A'));
    ASSERT_THAT(flag, MatchesRegex("[a-y]*A[a-y]*B[a-z]+9[a-y]*Z[a-y]*cb0071070401200042"));
    ASSERT_EQ(flag.size(), 63u);
  }
  EXPECT_EQ(seen.size(), 200u);
  EXPECT_GT(first_positions.size(), 10u);
}

TEST(SessionFlag, NeedsAnIdThatFits) {
  EXPECT_FALSE(BuildSessionFlag("abc", "", 0, 0));
  EXPECT_THAT(BuildSessionFlag("abcd", "", 0, 0).value(),
              MatchesRegex("[a-y]{45}ffffffff0000000000"));
  EXPECT_THAT(BuildSessionFlag(std::string(49, 'Q'), "::1", 0, 0).value(),
              MatchesRegex("Q{45}ffffffff0000000000"));
  EXPECT_FALSE(BuildSessionFlag(std::string(50, 'Q'), "", 0, 0));
  EXPECT_FALSE(BuildSessionFlag(std::string(49, 'Q'), "", 0, 100000));  // a longer tail
}

TEST(P2PConnectRequest, WritesTheParametersOfItsMode) {
  const struct {
    int32_t mode, mtu;
    std::string written;
  } cases[] = {
      {0, 0, R"("kcpParam":{"mode":"normal"},)"},
      {1, 1400, R"("kcpParam":{"mode":"fast","mtu":1400},)"},
      {2, -5,
       R"("kcpParam":{"mode":"custom","sndwnd":1,"rcvwnd":2,"nodelay":3,"interval":4,"resend":5,)"
       R"("nc":6,"rto":7,"fastresend":8},)"},
      {3, 1400, ""}};
  for (const auto& [mode, mtu, written] : cases) {
    RequMsgP2PConnect request;
    request.content = {"dev1", "flag", 65537, 1, "", "", {mode, 1, 2, 3, 4, 5, 6, 7, 8, mtu}};
    std::string text;
    request.ToString(text);
    EXPECT_THAT(text, EndsWith(R"("content":{"devid":"dev1","session-flag":"flag",)"
                               R"("requ-session-id":65537,"force-trans":1,)" +
                               written + R"("devTrans":{"monChn":-1}}})"));
  }
}

Bytes LanTestBytes() {
  std::string flag;
  for (int i = 0; i < 63; ++i) flag += "66";
  return support::Hex(
      "c1efabff 00000000 00000000 00000000 00000000 0000 0000 0000 a400"
      "ffffffff 88000000 00000000 0000 3412 0001 0000 02001200 00000000 07000000 00000000 "
      "60000000" +
      flag + "00 44332211 88776655 31302e302e302e39 0000000000000000 901f 0000 02000000");
}

TEST(PathTestDatagram, MatchesTheBytesThatDevicesExpect) {
  EXPECT_EQ(EncodePathTest({std::string(63, 'f'), 0x11223344, 0x55667788, "10.0.0.9", 8080,
                            kTestLan, 0x1234, 7}),
            LanTestBytes());
}

TEST(PathTestDatagram, IsReadWithinItsFieldsAndEchoedUnchanged) {
  Bytes bytes = LanTestBytes();
  bytes[20] = 0x31;                   // version 1, among other flags
  bytes[37] = 0xEE;                   // a field that we do not know
  bytes[60] = 5;                      // the result
  bytes[131] = 'f';                   // a flag with no end
  std::fill_n(&bytes[140], 16, '9');  // and an address with none
  bytes[158] = 1;

  const Bytes echo = EchoAppDatagram(bytes);
  EXPECT_FALSE(DecodePathTest(bytes).value().is_answer);
  EXPECT_THAT(DecodePathTest(echo).value(),
              testing::FieldsAre(std::string(64, 'f'), 0x11223344u, 0x55667788u,
                                 std::string(16, '9'), 8080, 2u, 0x1234, 7u, 1, true, 5u, true));
  bytes[46] = 1;
  EXPECT_EQ(echo, bytes);

  bytes.pop_back();
  EXPECT_FALSE(DecodePathTest(bytes));
}

}  // namespace
}  // namespace zolcloud
