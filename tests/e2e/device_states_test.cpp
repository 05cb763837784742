#include "fixtures/host.h"

namespace fixtures {
namespace {

using testing::ElementsAre;
using testing::EndsWith;
using testing::HasSubstr;

constexpr int kOnline = ZOLCLOUD_DEVICE_ONLINE;
constexpr int kAsleep = ZOLCLOUD_DEVICE_ASLEEP;

class DeviceStates : public Host {
 protected:
  DeviceStates() { GoOnline(); }

  // Returns once the client has handled everything that the server has sent so far.
  void Settle() {
    // The name is new each time, because an earlier marker already has a state and would end the
    // wait at once. The marker is pushed last, so seeing it means that the messages before it were
    // handled.
    const std::string marker = "marker" + std::to_string(++markers_);
    server_.PushDeviceState(kClientId, marker, "register", "");
    ASSERT_TRUE(support::WaitUntil([&] { return ZOLCLOUD_GetCloudidState(marker.c_str()) != 0; }));
  }

  standin::SignallingServer& server_ = cloud_.signalling();
  int markers_ = 0;
};

TEST_F(DeviceStates, ADeviceIsOnlineWhileAnyUserHasItRegistered) {
  // Registration is counted per user, so ann's unregister leaves the device online through bob.
  // Sleep is a separate bit: "aonline" sets it, and it outlasts bob's unregister until "aoffline"
  // clears it.
  const struct {
    const char *state_r, *state_s, *user;
    int state;
  } pushes[] = {{"register", "", "ann", kOnline},   {"register", "", "bob", kOnline},
                {"unregister", "", "ann", kOnline}, {"", "aonline", "bob", kOnline | kAsleep},
                {"unregister", "", "bob", kAsleep}, {"register", "aoffline", "", kOnline},
                {"unregister", "", "", 0}};
  for (const auto& [state_r, state_s, user, state] : pushes) {
    server_.PushDeviceState(kClientId, kCamera, state_r, state_s, user);
    Settle();
    EXPECT_EQ(ZOLCLOUD_GetCloudidState(kCamera), state) << state_r << state_s << " " << user;
  }
  EXPECT_EQ(ZOLCLOUD_GetCloudidState("stranger"), 0);
  EXPECT_EQ(ZOLCLOUD_GetCloudidState(nullptr), ZOLCLOUD_ERROR);
}

TEST_F(DeviceStates, ASubscriptionSendsItsListAndForgetsTheStatesOnIt) {
  server_.PushDeviceState(kClientId, "a", "register", "");
  Settle();
  // Empty names between commas are kept, but one after a trailing comma is not: ",a,,b," gives
  // four names, not five.
  const struct {
    const char *list, *sent;
  } cases[] = {{"", "[]"}, {"a,b", R"(["a","b"])"}, {",a,,b,", R"(["","a","","b"])"}};
  size_t count = 0;
  for (const auto& [list, sent] : cases) {
    EXPECT_EQ(ZOLCLOUD_SubCloudidsState(list), ZOLCLOUD_OK);
    ASSERT_TRUE(server_.WaitFor("sub-device-state", ++count));
    EXPECT_THAT(server_.Requests("sub-device-state").back().text,
                EndsWith(std::string(R"("content":{"devid":)") + sent + "}}"));
  }
  // The push had set this state; subscribing resets it until the server reports again.
  EXPECT_EQ(ZOLCLOUD_GetCloudidState("a"), 0);
  EXPECT_EQ(ZOLCLOUD_SubCloudidsState(nullptr), ZOLCLOUD_ERROR);
}

TEST_F(DeviceStates, ASubscriptionsAnswerSetsStatesAndFeedsTheNextConnectRequest) {
  server_.PushDeviceState(kClientId, "gone", "register", "");
  // The lists pair up by position: the camera goes with ann, while keyless has an empty user key
  // and so does not count as registered. In the same way doorbell belongs to the camera, and
  // untyped has no type.
  server_.Push(kClientId, "sub-device-state", R"({"result":{"code":"0"},
      "state-r":{"register":["ZOL0CAMERA01","keyless"],"usrkey":["ann",""],"unregister":["gone"]},
      "devices":["ZOL0CAMERA01","untyped"],"types":["doorbell"]})");
  server_.Push(kClientId, "sub-device-state", "");  // no content
  // The marker getting through also shows that the empty message did not stop the client from
  // handling later ones.
  Settle();
  EXPECT_EQ(ZOLCLOUD_GetCloudidState(kCamera), kOnline);
  EXPECT_EQ(ZOLCLOUD_GetCloudidState("keyless"), 0);
  EXPECT_EQ(ZOLCLOUD_GetCloudidState("gone"), 0);

  AddDevice(kCamera);
  MapPort(kCamera, 1);
  EXPECT_THAT(server_.Requests("p2pconnect").back().text,
              HasSubstr(R"("devType":"doorbell","devSubState":"awakened")"));
}

TEST_F(DeviceStates, ADeviceThatFallsAsleepEndsBothItsSessionsAndIsWokenByTheNextRequest) {
  standin::Device& camera = AddDevice(kCamera);
  // Channel 0 with a known type has a session of its own, so these two mappings make two sessions.
  const auto control = Connect(MapPort(kCamera, 0, ZOLCLOUD_DEVICE_KCP));
  const auto video = Connect(MapPort(kCamera, 1, ZOLCLOUD_DEVICE_KCP));
  ASSERT_TRUE(EchoesIntact(*control) && EchoesIntact(*video));

  server_.PushDeviceState(kClientId, kCamera, "", "aonline");
  EXPECT_TRUE(support::DrainsToItsEnd(*control));
  EXPECT_TRUE(support::DrainsToItsEnd(*video));
  // One report with ZOLCLOUD_ALL_SESSIONS stands for both sessions, instead of one for each.
  EXPECT_THAT(session_ends_.All(), ElementsAre(SessionEnd(kCamera, ZOLCLOUD_ALL_SESSIONS)));

  EXPECT_TRUE(EchoesIntact(*Connect(MapPort(kCamera, 1))));
  // The client still has the device as asleep when it asks for the new session, and says so in the
  // request.
  EXPECT_THAT(server_.Requests("p2pconnect").back().text, HasSubstr(R"("devSubState":"sleep")"));
  ExpectNoMalformedDatagram(camera);
}

}  // namespace
}  // namespace fixtures
