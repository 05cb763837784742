#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

#include <vector>

#include "fixtures/host.h"

namespace fixtures {
namespace {

using standin::Path;
using support::Connection;
using support::Ending;
using support::ReadToItsEnding;
using support::SeededText;
using support::WaitUntil;
using testing::ElementsAre;

constexpr size_t kMiB = 1 << 20;

// The device at the far end: its protocol, and whether it runs a transport of its own that keeps
// to the protocol's rules, rough edges included, rather than the library's.
struct DeviceKind {
  int version;
  bool strict;
  const char* name;
};

void PrintTo(const DeviceKind& kind, std::ostream* out) { *out << kind.name; }

// Each test runs over both transports, and over both kinds of device.
class Transfer : public Host, public testing::WithParamInterface<DeviceKind> {
 protected:
  Transfer() { GoOnline(); }

  bool SpeaksKcp() const { return GetParam().version == ZOLCLOUD_DEVICE_KCP; }
  // The one kind of device that ever cuts a stream: its close sends the FIN at once, whatever is
  // still unsent. From the others a stream that the device closes arrives whole.
  bool StrictReliableUdp() const { return GetParam().strict && !SpeaksKcp(); }
  // Of a stream that the device writes and then closes at once.
  void ExpectTheDevicesEnding(Connection& connection, const std::string& sent) const;
  standin::Device& AddDevice(const std::string& device_id, standin::DeviceOptions options = {}) {
    options.version = GetParam().version;
    options.strict = GetParam().strict;
    return Host::AddDevice(device_id, options);
  }

  standin::Device& camera_ = AddDevice(kCamera);
};

INSTANTIATE_TEST_SUITE_P(
    , Transfer,
    testing::Values(DeviceKind{ZOLCLOUD_DEVICE_KCP, false, "Kcp"},
                    DeviceKind{ZOLCLOUD_DEVICE_KCP, true, "StrictKcp"},
                    DeviceKind{ZOLCLOUD_DEVICE_RELIABLE_UDP, false, "ReliableUdp"},
                    DeviceKind{ZOLCLOUD_DEVICE_RELIABLE_UDP, true, "StrictReliableUdp"}),
    [](const auto& info) { return info.param.name; });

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
  AddDevice("ZOL0CAMERA02");
  ExpectTwoClientsEachToEcho(
      {MapPort(kCamera, 0), MapPort(kCamera, 1), MapPort(kCamera, 15), MapPort("ZOL0CAMERA02", 2)},
      2 * kMiB);
  ExpectNoMalformedDatagram(camera_);
  EXPECT_TRUE(WaitUntil([&] { return camera_.stats().links_open == 0; }));
}

TEST_P(Transfer, StaysIntactWhenATenthOfTheDatagramsIsLost) {
  standin::Device& second = AddDevice("ZOL0CAMERA02");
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
  ExpectNoMalformedDatagram(camera_);
}

// Over reliable UDP the client's FIN may be lost while a copy of the device's last acknowledgement
// is still on its way, which a close takes for the answer. The device still learns of the close
// within seconds, where it used to wait minutes for its heartbeats to time out.
TEST_P(Transfer, AClientsCloseReachesTheDevicesServerSoonAlsoWhenItsFinIsLost) {
  standin::Impairment impairment;
  impairment.loss = 0.05;
  impairment.repeat = 0.5;
  impairment.client_fin_loss = 0.5;
  impairment.delay = std::chrono::milliseconds(20);
  camera_.Impair(impairment);
  support::Recorder<std::string> uploads;
  support::ScriptedServer sink([&](Connection& peer) { uploads.Add(peer.ReadToEnd()); });
  camera_.SetChannel(1, sink.port());
  const uint16_t port = MapPort(kCamera, 1);

  for (uint32_t round = 1; round <= 20; ++round) {
    const std::string bytes = SeededText(20'000, round);
    ASSERT_TRUE(Connect(port)->Write(bytes));
    ASSERT_TRUE(WaitUntil([&] { return uploads.All().size() == round; }, std::chrono::seconds(15)))
        << "round " << round;
    EXPECT_TRUE(uploads.All().back() == bytes) << "round " << round;
  }
  ExpectNoMalformedDatagram(camera_);
}

// A stream that the device has cut may end in a reset, but never cleanly short of its end.
void ExpectWholeOrReset(Connection& connection, const std::string& sent) {
  const auto [received, ending] = ReadToItsEnding(connection);
  EXPECT_NE(ending, Ending::kNone);
  EXPECT_TRUE(received == sent.substr(0, received.size()));
  if (ending == Ending::kClean) {
    EXPECT_EQ(received.size(), sent.size()) << "cut, and yet ended clean";
  }
}

void ExpectWholeAndClean(Connection& connection, const std::string& sent) {
  const auto [received, ending] = ReadToItsEnding(connection);
  EXPECT_EQ(ending, Ending::kClean);
  EXPECT_TRUE(received == sent) << received.size() << " of " << sent.size();
}

void Transfer::ExpectTheDevicesEnding(Connection& connection, const std::string& sent) const {
  StrictReliableUdp() ? ExpectWholeOrReset(connection, sent)
                      : ExpectWholeAndClean(connection, sent);
}

TEST_P(Transfer, ADeviceThatWritesAndClosesLosesNothingAndEndsOnlyThatClient) {
  const std::string film = SeededText(3 * kMiB, 8);
  support::ScriptedServer source([&](Connection& peer) { peer.Write(film); });
  camera_.SetChannel(2, source.port());
  const auto bystander = Connect(MapPort(kCamera, 1));
  ASSERT_TRUE(EchoesIntact(*bystander));

  const auto viewer = Connect(MapPort(kCamera, 2));
  ExpectTheDevicesEnding(*viewer, film);
  EXPECT_TRUE(EchoesIntact(*bystander));
  ExpectNoMalformedDatagram(camera_);
}

TEST_P(Transfer, ADeviceThatClosesOnceAllIsAcknowledgedDeliversTheWholeStreamAndEndsClean) {
  if (!StrictReliableUdp()) GTEST_SKIP() << "no other device closes with bytes unacknowledged";
  standin::DeviceOptions options;
  options.rb_udp_close_once_acknowledged = true;
  standin::Device& camera = AddDevice("ZOL0CAMERA02", options);
  const std::string film = SeededText(3 * kMiB, 15);
  support::ScriptedServer source([&](Connection& peer) { peer.Write(film); });
  camera.SetChannel(2, source.port());
  const uint16_t port = MapPort("ZOL0CAMERA02", 2);

  for (int round = 0; round < 2; ++round) ExpectWholeAndClean(*Connect(port), film);
  ExpectNoMalformedDatagram(camera);
}

TEST_P(Transfer, ALinkThatTheDeviceRefusesClosesItsClient) {
  const uint16_t port = MapPort(kCamera, 1);
  camera_.RefuseLinks();
  EXPECT_TRUE(support::DrainsToItsEnd(*Connect(port)));
  camera_.RefuseLinks(false);
  EXPECT_TRUE(EchoesIntact(*Connect(port)));
  ExpectNoMalformedDatagram(camera_);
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
  ExpectNoMalformedDatagram(camera_);
}

TEST_P(Transfer, ADeviceThatFallsSilentEndsItsSessionAndClosesItsClients) {
  const uint16_t port = MapPort(kCamera, 5);
  const auto client = Connect(port);
  ASSERT_TRUE(EchoesIntact(*client));

  camera_.SilenceAll();
  const int code = SpeaksKcp() ? 5 : ZOLCLOUD_ALL_SESSIONS;
  EXPECT_THAT(session_ends_.WaitFor(1), ElementsAre(SessionEnd(kCamera, code)));
  EXPECT_TRUE(support::DrainsToItsEnd(*client));
  EXPECT_TRUE(WaitUntil([&] { return !Listens(port); }));

  camera_.SilenceAll(false);
  EXPECT_TRUE(EchoesIntact(*Connect(MapPort(kCamera, 5))));
  ExpectNoMalformedDatagram(camera_);
}

TEST_P(Transfer, ALinkOpensWhenTheDevicesFirstAnswerToItIsLost) {
  if (SpeaksKcp()) GTEST_SKIP() << "a KCP conversation has no handshake";
  standin::Impairment impairment;
  impairment.lost_syn_acks = 1;
  camera_.Impair(impairment);
  EXPECT_TRUE(EchoesIntact(*Connect(MapPort(kCamera, 1))));
  EXPECT_TRUE(EchoesIntact(*Connect(MapPort(kCamera, 1)), 40000, 2));
}

TEST_P(Transfer, CarriesALongRoundTripOnAPathThatTakes1400Bytes) {
  standin::Impairment impairment;
  impairment.delay = std::chrono::milliseconds(300);
  impairment.largest_datagram = 1400;
  camera_.Impair(impairment);
  support::Recorder<std::string> uploads;
  // Long enough to outlast the search for the packet size, which takes seconds at this delay.
  const std::string bytes = SeededText(150 * 1000, 11);
  support::ScriptedServer sink([&](Connection& peer) { uploads.Add(peer.Read(bytes.size())); });
  camera_.SetChannel(1, sink.port());
  const auto client = Connect(MapPort(kCamera, 2));
  ASSERT_TRUE(EchoesIntact(*client));

  const auto uploader = Connect(MapPort(kCamera, 1));
  ASSERT_TRUE(uploader->Write(bytes));
  const auto received = uploads.WaitFor(1);
  ASSERT_EQ(received.size(), 1u);
  EXPECT_TRUE(received[0] == bytes) << received[0].size() << " of " << bytes.size();
  EXPECT_TRUE(EchoesIntact(*client, 1000, 12));
}

TEST_P(Transfer, ASessionOpensAgainWhileTheDeviceHoldsTheEarlierOnesStream) {
  const std::string film = SeededText(32 * kMiB, 13);
  support::ScriptedServer source([&](Connection& peer) {
    peer.Write(film);
    support::DrainsToItsEnd(peer);
  });
  camera_.SetChannel(2, source.port());
  const auto viewer = Connect(MapPort(kCamera, 2));
  ASSERT_FALSE(viewer->Read(1000).empty());  // and the rest stays on its way

  camera_.SilenceAll();
  ASSERT_EQ(session_ends_.WaitFor(1).size(), 1u);
  camera_.SilenceAll(false);
  EXPECT_TRUE(EchoesIntact(*Connect(MapPort(kCamera, 1))));
  ExpectNoMalformedDatagram(camera_);
}

TEST_P(Transfer, AStreamThatTheDeviceCutsIsResetNeverEndedClean) {
  standin::Impairment impairment;
  impairment.reorder = 0.3;
  camera_.Impair(impairment);
  const std::string film = SeededText(300 * 1000, 14);
  support::ScriptedServer source([&](Connection& peer) { peer.Write(film); });
  camera_.SetChannel(2, source.port());
  const uint16_t port = MapPort(kCamera, 2);

  for (int round = 0; round < 3; ++round) ExpectTheDevicesEnding(*Connect(port), film);
  ExpectNoMalformedDatagram(camera_);
}

// The sequence of a device's SYN+ACK, and so of its first byte, is its own to choose.
TEST_P(Transfer, ADeviceStreamThatStartsJustBelowTheWrapArrivesWholeAndInOrder) {
  if (!StrictReliableUdp()) GTEST_SKIP() << "no other device's stream starts elsewhere than 1";
  standin::DeviceOptions options;
  options.rb_udp_syn_ack_sequence = 0xFFFFFF00;
  // So that the download below is never cut.
  options.rb_udp_close_once_acknowledged = true;
  standin::Device& camera = AddDevice("ZOL0CAMERA02", options);
  const std::string film = SeededText(400 * 1000, 16);
  support::ScriptedServer source([&](Connection& peer) { peer.Write(film); });
  camera.SetChannel(2, source.port());

  ASSERT_TRUE(EchoesIntact(*Connect(MapPort("ZOL0CAMERA02", 1)), 400 * 1000, 17));
  ExpectWholeAndClean(*Connect(MapPort("ZOL0CAMERA02", 2)), film);
}

// Over KCP one message that can never be received holds up all behind it.
TEST_P(Transfer, AConversationBeyondRepairEndsItsSessionAsALostPathDoes) {
  if (!SpeaksKcp()) GTEST_SKIP() << "reliable UDP carries bytes, not messages";
  const uint16_t port = MapPort(kCamera, 5);
  const auto client = Connect(port);
  ASSERT_TRUE(EchoesIntact(*client));
  const size_t requests = ConnectRequests();

  camera_.SendEndlessMessage();
  EXPECT_THAT(session_ends_.WaitFor(1), ElementsAre(SessionEnd(kCamera, 5)));
  EXPECT_TRUE(support::DrainsToItsEnd(*client));
  EXPECT_TRUE(WaitUntil([&] { return !Listens(port); }));

  EXPECT_TRUE(EchoesIntact(*Connect(MapPort(kCamera, 5))));
  EXPECT_EQ(ConnectRequests(), requests + 1);
  ExpectNoMalformedDatagram(camera_);
}

// A device whose receive window is 128 can never assemble a message of more fragments.
TEST_P(Transfer, ASmallMtuAndALargeSendWindowStillCarryAStreamBothWays) {
  if (!SpeaksKcp()) GTEST_SKIP() << "the parameters are KCP's";
  // The cloud gives both ends the same parameters.
  fleet_.Adjust([](const standin::P2PConnectRequest&, standin::P2PConnectAnswer& answer) {
    answer.kcp_param = R"({"mode":"custom","sndwnd":512,"mtu":200})";
    return true;
  });
  standin::DeviceOptions options;
  options.kcp_send_window = 512;
  options.kcp_mtu = 200;
  standin::Device& camera = AddDevice("ZOL0CAMERA02", options);
  const std::string film = SeededText(300 * 1000, 3);
  support::ScriptedServer source([&](Connection& peer) { peer.Write(film); });
  camera.SetChannel(2, source.port());

  EXPECT_TRUE(Connect(MapPort("ZOL0CAMERA02", 2))->ReadToEnd() == film);
  EXPECT_TRUE(EchoesIntact(*Connect(MapPort("ZOL0CAMERA02", 1)), 300 * 1000));
  ExpectNoMalformedDatagram(camera);
}

}  // namespace
}  // namespace fixtures
