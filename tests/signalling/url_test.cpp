#include "signalling/url.h"

#include <gtest/gtest.h>

namespace zolcloud {
namespace {

std::string Describe(const std::optional<Url>& url) {
  if (!url) return "refused";
  return url->host + " " + std::to_string(url->port) + " " + url->path + (url->https ? " tls" : "");
}

TEST(Url, TakesHostAndPortFromTheAuthorityOnly) {
  const struct {
    const char* url;
    const char* parts;
  } cases[] = {{"http://10.1.2.3:8080/x", "10.1.2.3 8080 /x"},
               {"http://10.1.2.3", "10.1.2.3 8099 "},
               {"https://10.1.2.3/ca/x", "10.1.2.3 443 /ca/x tls"},
               {"http://host/a:81?b=c:82", "host 8099 /a:81?b=c:82"},
               {"http://host?next=a:81/b", "host 8099 "},
               {"http://host:65535/", "host 65535 /"},
               {"http://host:65536/", "refused"},
               {"http://host:99999999999/", "refused"},
               {"http://host:-1/", "refused"},
               {"https://[::1]:444/x", "::1 444 /x tls"},
               {"http://[::1]", "::1 8099 "},
               {"http://", " 8099 "},
               {"ftp://host/http://x", "refused"},
               {"http:/", "refused"}};
  for (const auto& c : cases) EXPECT_EQ(Describe(SplitHttpUrl(c.url)), c.parts) << c.url;

  EXPECT_EQ(Describe(SplitUrl("udp://host:9/", "udp://", 8300)), "host 9 /");
  EXPECT_EQ(Describe(SplitUrl("udp://host/a:9", "udp://", 8300)), "host 8300 /a:9");
  EXPECT_EQ(Describe(SplitUrl("tcp://host", "udp://", 8300)), "refused");
}

}  // namespace
}  // namespace zolcloud
