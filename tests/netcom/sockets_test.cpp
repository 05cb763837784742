#include "netcom/sockets.h"

#include <gmock/gmock.h>

namespace zolcloud {
namespace {

TEST(SplitHostPort, SplitsAtTheLastColonOrSaysWhyNot) {
  const struct {
    const char* address;
    const char* host;  // null when it cannot be split
    const char* port;
    const char* printed;
  } cases[] = {
      {"example:80", "example", "80", ""},
      {"[::1]:8080", "::1", "8080", ""},
      {"::1]:80", "::1", "80", ""},
      {":80", "", "80", ""},
      {"", nullptr, "", ""},
      {"example:", nullptr, "", ""},
      {"example", nullptr, "",
       "sockets:[0-9]+ Address specified error <example>. Cannot find ':'\n"},
      {"[::1:80", nullptr, "",
       "sockets:[0-9]+ Address specified error <.::1:80>. '.' '.' is not pair.\n"},
      {"[:80", nullptr, "", ".* is not pair.\n"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.address);
    std::string host, port;
    testing::internal::CaptureStdout();
    const bool split = SplitHostPort(row.address, host, port);
    EXPECT_THAT(testing::internal::GetCapturedStdout(), testing::MatchesRegex(row.printed));
    EXPECT_EQ(split, row.host != nullptr);
    EXPECT_EQ(host, row.host ? row.host : "");
    EXPECT_EQ(port, row.port);
  }
}

TEST(AddressText, IsEmptyWithAComplaintForAnUnknownFamily) {
  EXPECT_EQ(AddrToIpPort(*platform::SocketAddress::FromLiteral("::1", 443)), "[::1]:443");
  testing::internal::CaptureStdout();
  EXPECT_EQ(AddrToIpPort({}) + AddrToIp({}), "");
  EXPECT_EQ(GetRemotePort({}), 0);
  EXPECT_THAT(testing::internal::GetCapturedStdout(),
              testing::MatchesRegex("(sockets:[0-9]+ unknown socket family connected\n){3}"));
}

}  // namespace
}  // namespace zolcloud
