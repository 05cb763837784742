/*
 * Checks that streams work with devices that speak strict KCP, and that a broken conversation is
 * replaced by a new session. The fixture goes online first; each test then adds a device whose
 * channels echo, maps local ports to it and compares what comes back.
 */
#include <string>

#include "fixtures/host.h"

namespace fixtures {
namespace {

using support::Connection;
using support::SeededText;
using support::WaitUntil;
using testing::ElementsAre;

// Devices whose KCP is the published protocol with its published defaults, none of our cores.
class StrictKcp : public Host {
 protected:
  StrictKcp() { GoOnline(); }

  // A strict device all of whose channels echo.
  standin::Device& AddDevice(const std::string& device_id, standin::DeviceOptions options = {}) {
    // These two override whatever the caller passed; its window and MTU are kept.
    options.version = ZOLCLOUD_DEVICE_KCP;
    options.strict = true;
    standin::Device& device = fleet_.Add(device_id, options);
    for (int channel = 0; channel <= ZOLCLOUD_MAX_CHANNEL; ++channel) {
      device.SetChannel(channel, echo_.port());
    }
    return device;
  }
};

TEST_F(StrictKcp, ASmallMtuAndALargeSendWindowStillCarryAStreamBothWays) {
  // The cloud gives both ends the same parameters.
  fleet_.Adjust([](const standin::P2PConnectRequest&, standin::P2PConnectAnswer& answer) {
    answer.kcp_param = R"({"mode":"custom","sndwnd":512,"mtu":200})";
    return true;
  });
  standin::DeviceOptions options;
  options.kcp_send_window = 512;
  options.kcp_mtu = 200;
  standin::Device& camera = AddDevice(kCamera, options);
  const std::string film = SeededText(300 * 1000, 3);
  support::ScriptedServer source([&](Connection& peer) { peer.Write(film); });
  // Replaces the echo on channel 2, while channel 1 still echoes for the check of the other
  // direction.
  camera.SetChannel(2, source.port());

  const auto viewer = Connect(MapPort(kCamera, 2));
  EXPECT_TRUE(viewer->ReadToEnd() == film);
  EXPECT_TRUE(EchoesIntact(*Connect(MapPort(kCamera, 1)), 300 * 1000));
  EXPECT_EQ(camera.stats().malformed, 0u);
}

TEST_F(StrictKcp, AConversationBeyondRepairEndsItsSessionAndTheNextAddPortOpensANewOne) {
  constexpr unsigned int kChannel = 5;
  standin::Device& camera = AddDevice(kCamera);
  const uint16_t port = MapPort(kCamera, kChannel);
  const auto client = Connect(port);
  ASSERT_TRUE(EchoesIntact(*client));
  // Taken once the first session is up, so the final count of one more proves that the next
  // AddPort made a single new request and did not reuse the ended session.
  const size_t requests = ConnectRequests();

  ASSERT_TRUE(camera.SendOversizedMessage());
  EXPECT_THAT(session_ends_.WaitFor(1), ElementsAre(SessionEnd(kCamera, kChannel)));
  EXPECT_TRUE(support::DrainsToItsEnd(*client));
  EXPECT_TRUE(WaitUntil([&] { return !Listens(port); }));

  EXPECT_TRUE(EchoesIntact(*Connect(MapPort(kCamera, kChannel))));
  EXPECT_EQ(ConnectRequests(), requests + 1);
}

}  // namespace
}  // namespace fixtures
