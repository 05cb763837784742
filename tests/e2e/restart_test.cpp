#include <atomic>
#include <string>

#include "fixtures/host.h"
#include "support/mqtt_client.h"

namespace fixtures {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;

constexpr char kFullQuery[] = "p2papp,sec-p2papp,natcheck";

// A host that ends the library and starts it again in one process, where the settings outlast
// UnInit. Its first start goes to the fixture's cloud, A; `other_` is a second cloud, B.
class Restart : public Host {
 protected:
  static size_t Registrations(standin::Cloud& cloud) {
    return cloud.signalling().Requests("register").size();
  }

  // UnInit and Init, with the setting changed before the next Start.
  static void StartAgainWith(const char* section, const char* key, const std::string& value) {
    ASSERT_EQ(ZOLCLOUD_UnInit(), ZOLCLOUD_OK);
    ASSERT_EQ(ZOLCLOUD_Init(), ZOLCLOUD_OK);
    ZOLCLOUD_SetConfig(section, key, value.c_str());
    ASSERT_EQ(ZOLCLOUD_Start(), ZOLCLOUD_OK);
  }

  standin::Cloud other_;
};

TEST_F(Restart, AnotherEntranceServerIsAskedAtOnceAndOnlyItsServersAreUsed) {
  GoOnline();
  ASSERT_EQ(ZOLCLOUD_UnInit(), ZOLCLOUD_OK);
  const size_t probes_at_a = cloud_.nat_check().first_probes();
  ASSERT_EQ(ZOLCLOUD_Init(), ZOLCLOUD_OK);
  ZOLCLOUD_SetConfig("NET", "ServerUrl", other_.entrance_url().c_str());
  ASSERT_EQ(ZOLCLOUD_Start(), ZOLCLOUD_OK);

  ASSERT_TRUE(other_.signalling().WaitFor("register"));
  ASSERT_TRUE(other_.signalling().WaitFor("update-netinfo"));
  EXPECT_THAT(other_.entrance().Queries(), ElementsAre(kFullQuery));
  EXPECT_GT(other_.nat_check().first_probes(), 0u);
  EXPECT_EQ(Registrations(cloud_), 1u);
  EXPECT_EQ(cloud_.entrance().Queries().size(), 1u);
  EXPECT_EQ(cloud_.nat_check().first_probes(), probes_at_a);
}

TEST_F(Restart, TheServersOfACloudThatHasGoneAreNotTriedAgain) {
  GoOnline();
  ASSERT_EQ(ZOLCLOUD_UnInit(), ZOLCLOUD_OK);
  cloud_.entrance().Stop();
  cloud_.broker().Stop();
  // A's signalling address now takes connections and drops them, counting those of our client.
  // A's signalling server keeps trying it too.
  std::atomic<int> tries{0};
  support::ServerOptions at_a;
  at_a.port = cloud_.broker().port();
  const support::ScriptedServer gone(
      [&](support::Connection& connection) {
        const auto connect = support::ReadMqttPacket(connection);
        if (connect && connect->rest.find(std::string("app_") + kClientId) != std::string::npos) {
          ++tries;
        }
      },
      at_a);

  ASSERT_EQ(ZOLCLOUD_Init(), ZOLCLOUD_OK);
  ZOLCLOUD_SetConfig("NET", "ServerUrl", other_.entrance_url().c_str());
  ASSERT_EQ(ZOLCLOUD_Start(), ZOLCLOUD_OK);
  ASSERT_TRUE(other_.signalling().WaitFor("register"));
  // As at a first start: one query, and a connection to the server that it names.
  EXPECT_THAT(other_.entrance().Queries(), ElementsAre(kFullQuery));
  EXPECT_EQ(tries, 0);
}

TEST_F(Restart, TheServersFoundAreUsedAgainForTheSameQueryOnly) {
  const struct {
    const char *section, *key, *value;
    bool asks;
  } restarts[] = {
      {"SYS", "ClientId", kClientId, false},
      {"SYS", "ClientId", "viewer2", true},
      {"SYS", "OEM", "B1234", true},
      {"NET", "PublicIp", "198.51.100.7", true},
      {"NET", "PublicIp", "198.51.100.7", false},
  };
  GoOnline();
  for (const auto& restart : restarts) {
    SCOPED_TRACE(std::string(restart.key) + " " + restart.value);
    const size_t queries = cloud_.entrance().Requests().size();
    const size_t registrations = Registrations(cloud_);
    StartAgainWith(restart.section, restart.key, restart.value);
    ASSERT_TRUE(cloud_.signalling().WaitFor("register", registrations + 1));
    const auto requests = cloud_.entrance().Requests();
    ASSERT_EQ(requests.size(), queries + (restart.asks ? 1 : 0));
    if (restart.asks) {
      EXPECT_THAT(requests.back().body, HasSubstr(std::string(">") + restart.value + "<"));
    }
  }
}

TEST_F(Restart, ASignallingServerThatTheHostStoredIsKeptWhenTheEntranceServerChanges) {
  // B names no signalling server, so none but the host's can be used.
  other_.entrance().RemoveServer("p2papp");
  GoOnline();
  // The very URL that A's entrance server named, but stored by the host now.
  const std::string ust = "mqtt://127.0.0.1:" + std::to_string(cloud_.broker().port()) +
                          "/?username=app&password=secret";
  ZOLCLOUD_SetConfig("NET", "UstUrl", ust.c_str());
  StartAgainWith("NET", "ServerUrl", other_.entrance_url());

  ASSERT_TRUE(cloud_.signalling().WaitFor("register", 2));
  // The NAT-check server was A's answer, so B is asked for its own.
  EXPECT_TRUE(support::WaitUntil([&] { return other_.nat_check().first_probes() > 0; }));
  EXPECT_FALSE(other_.entrance().Queries().empty());
}

}  // namespace
}  // namespace fixtures
