#include <poll.h>
#include <sys/socket.h>

#include <vector>

#include "fixtures/host.h"

namespace fixtures {
namespace {

using standin::Path;
using support::Connection;
using support::SeededText;
using support::WaitUntil;
using testing::ElementsAre;

constexpr size_t kMiB = 1 << 20;

// Each test runs over both transports: the parameter is the device's protocol version.
class Transfer : public Host, public testing::WithParamInterface<int> {
 protected:
  Transfer() { GoOnline(); }

  standin::Device& camera_ = AddDevice(kCamera, GetParam());
};

INSTANTIATE_TEST_SUITE_P(, Transfer,
                         testing::Values(ZOLCLOUD_DEVICE_KCP, ZOLCLOUD_DEVICE_RELIABLE_UDP),
                         [](const auto& info) { return info.param ? "Kcp" : "ReliableUdp"; });

void ExpectTwoClientsEachToEcho(const std::vector<uint16_t>& ports, size_t size) {
  std::vector<std::future<bool>> clients;
  for (uint32_t i = 0; i < 2 * ports.size(); ++i) {
    clients.push_back(std::async(std::launch::async, [port = ports[i / 2], size, i] {
      return EchoesIntact(*Connect(port), size, i);
    }));
  }
  for (auto& client : clients) EXPECT_TRUE(client.get());
}

TEST_P(Transfer, CarriesSeveralClientsChannelsAndDevicesAtOnce) {
  AddDevice("ZOL0CAMERA02", GetParam());
  ExpectTwoClientsEachToEcho(
      {MapPort(kCamera, 0), MapPort(kCamera, 1), MapPort(kCamera, 15), MapPort("ZOL0CAMERA02", 2)},
      2 * kMiB);
  EXPECT_EQ(camera_.stats().malformed, 0u);
  EXPECT_TRUE(WaitUntil([&] { return camera_.stats().links_open == 0; }));
}

TEST_P(Transfer, StaysIntactWhenATenthOfTheDatagramsIsLost) {
  standin::Device& second = AddDevice("ZOL0CAMERA02", GetParam());
  const standin::Impairment bad{/*loss=*/0.1, /*repeat=*/0.02, /*reorder=*/0.05};
  camera_.Impair(bad);
  second.Impair(bad);
  ExpectTwoClientsEachToEcho({MapPort(kCamera, 0), MapPort(kCamera, 1), MapPort("ZOL0CAMERA02", 2)},
                             100 * 1000);
}

TEST_P(Transfer, AClientThatWritesAndClosesAtOnceLosesNothing) {
  support::Recorder<std::string> uploads;
  support::ScriptedServer sink([&](Connection& peer) { uploads.Add(peer.ReadToEnd()); });
  camera_.SetChannel(1, sink.port());
  const uint16_t port = MapPort(kCamera, 1);

  size_t count = 0;
  for (const size_t size : {size_t{1}, size_t{40000}, 3 * kMiB}) {
    const std::string bytes = SeededText(size, 7);
    ASSERT_TRUE(Connect(port)->Write(bytes));
    const auto received = uploads.WaitFor(++count);
    ASSERT_EQ(received.size(), count);
    EXPECT_TRUE(received.back() == bytes) << received.back().size() << " of " << size;
  }
}

TEST_P(Transfer, ADeviceThatWritesAndClosesLosesNothingAndEndsOnlyThatClient) {
  const std::string film = SeededText(3 * kMiB, 8);
  support::ScriptedServer source([&](Connection& peer) { peer.Write(film); });
  camera_.SetChannel(2, source.port());
  const auto bystander = Connect(MapPort(kCamera, 1));
  ASSERT_TRUE(EchoesIntact(*bystander));

  const auto viewer = Connect(MapPort(kCamera, 2));
  EXPECT_TRUE(viewer->ReadToEnd() == film);
  EXPECT_TRUE(viewer->ended());
  EXPECT_TRUE(EchoesIntact(*bystander));
}

TEST_P(Transfer, ALinkThatTheDeviceRefusesClosesItsClient) {
  const uint16_t port = MapPort(kCamera, 1);
  camera_.RefuseLinks();
  EXPECT_TRUE(support::DrainsToItsEnd(*Connect(port)));
  camera_.RefuseLinks(false);
  EXPECT_TRUE(EchoesIntact(*Connect(port)));
}

TEST_P(Transfer, MovesFromRelayToDirectToLanInMidStream) {
  camera_.Silence(Path::kDirect);
  camera_.Silence(Path::kLan);
  const auto client = Connect(MapPort(kCamera, 1));

  uint32_t seed = 0;
  for (const Path path : {Path::kRelay, Path::kDirect, Path::kLan}) {
    camera_.Silence(path, false);
    bool intact = true;
    EXPECT_TRUE(WaitUntil([&] {
      intact = EchoesIntact(*client, 200 * 1000, ++seed);
      return !intact || camera_.stats().last_data_path == path;
    }));
    ASSERT_TRUE(intact);
  }
  EXPECT_TRUE(EchoesIntact(*client, kMiB));
}

// Writes until the socket has had no room for a second. Returns how much it took.
size_t WriteUntilHeldBack(Connection& client, const std::string& bytes) {
  size_t written = 0;
  pollfd room{client.fd(), POLLOUT, 0};
  while (written < bytes.size() && poll(&room, 1, 1000) == 1) {
    const ssize_t sent = send(client.fd(), bytes.data() + written, bytes.size() - written,
                              MSG_DONTWAIT | MSG_NOSIGNAL);
    if (sent < 0) break;
    written += sent;
  }
  return written;
}

TEST_P(Transfer, ASilentDeviceStopsTheReadingFromItsClientsUntilItIsBack) {
  const std::string bytes = SeededText(32 * kMiB, 9);
  const auto client = Connect(MapPort(kCamera, 1));
  const int small = 64 * 1024;
  setsockopt(client->fd(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  ASSERT_TRUE(EchoesIntact(*client));

  camera_.SilenceAll();
  const size_t written = WriteUntilHeldBack(*client, bytes);
  // The library holds no more than it took, and most of that lies in the sockets' buffers.
  ASSERT_LT(written, 8 * kMiB);

  camera_.SilenceAll(false);
  EXPECT_TRUE(client->Read(written) == bytes.substr(0, written));
}

TEST_P(Transfer, AClientThatStopsReadingIsClosedWithNoHoleAndTheOthersGoOn) {
  const std::string film = SeededText(32 * kMiB, 10);
  support::ScriptedServer source([&](Connection& peer) {
    peer.Write(film);
    support::DrainsToItsEnd(peer);
  });
  camera_.SetChannel(2, source.port());
  const auto bystander = Connect(MapPort(kCamera, 1));
  const auto sleeper = Connect(MapPort(kCamera, 2));

  ASSERT_TRUE(WaitUntil([&] {
    const standin::DeviceStats stats = camera_.stats();
    return stats.links_opened == 2 && stats.links_open == 1;
  }));
  const std::string received = sleeper->ReadToEnd();
  EXPECT_TRUE(sleeper->ended());
  EXPECT_FALSE(received.empty());
  EXPECT_TRUE(received == film.substr(0, received.size()));
  EXPECT_TRUE(EchoesIntact(*bystander, kMiB));
}

TEST_P(Transfer, ADeviceThatFallsSilentEndsItsSessionAndClosesItsClients) {
  const uint16_t port = MapPort(kCamera, 5);
  const auto client = Connect(port);
  ASSERT_TRUE(EchoesIntact(*client));

  camera_.SilenceAll();
  const int code = GetParam() == ZOLCLOUD_DEVICE_KCP ? 5 : ZOLCLOUD_ALL_SESSIONS;
  EXPECT_THAT(session_ends_.WaitFor(1), ElementsAre(SessionEnd(kCamera, code)));
  EXPECT_TRUE(support::DrainsToItsEnd(*client));
  EXPECT_TRUE(WaitUntil([&] { return !Listens(port); }));

  camera_.SilenceAll(false);
  EXPECT_TRUE(EchoesIntact(*Connect(MapPort(kCamera, 5))));
}

// Over KCP, where one message that can never be received holds up all behind it.
class KcpTransfer : public Host {
 protected:
  KcpTransfer() { GoOnline(); }

  standin::Device& camera_ = AddDevice(kCamera, ZOLCLOUD_DEVICE_KCP);
};

TEST_F(KcpTransfer, AConversationBeyondRepairEndsItsSessionAsALostPathDoes) {
  const uint16_t port = MapPort(kCamera, 5);
  const auto client = Connect(port);
  ASSERT_TRUE(EchoesIntact(*client));

  camera_.SendEndlessMessage();
  EXPECT_THAT(session_ends_.WaitFor(1), ElementsAre(SessionEnd(kCamera, 5)));
  EXPECT_TRUE(support::DrainsToItsEnd(*client));
  EXPECT_TRUE(WaitUntil([&] { return !Listens(port); }));

  EXPECT_TRUE(EchoesIntact(*Connect(MapPort(kCamera, 5))));
}

}  // namespace
}  // namespace fixtures
