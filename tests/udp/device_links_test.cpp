// The link layer on a real server against the stand-in device, over each transport.

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>

#include "datagrams.h"
#include "loopback_socket.h"
#include "standin/device.h"
#include "support/bytes.h"
#include "support/scripted_server.h"
#include "udp/dev_connect_rb_udp.h"

namespace zolcloud {
namespace {

using standin::Path;
using support::Connection;
using support::Hex;
using support::ScriptedServer;
using support::SeededBytes;
using support::WaitUntil;

class DeviceLinksTest : public testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    kcp::KcpServer& server = holder->server();
    ClassifyByHead(server);
    server.SetMessageHandler([this](EventLoop*, const udp::MessagePtr& answer) {
      announced_version = answer->Readable()[20];
    });
    ASSERT_TRUE(server.Start(0));

    const uint32_t device_id = device.AddSession("flag", 0x77);
    Bytes keepalive = Join({Hex("c1efabff"), Bytes(22), Hex("a400 ffffffff 88000000"), Bytes(8),
                            Hex("0001 0000 02001200"), Bytes(12), Hex("60000000 666c6167"),
                            Bytes(64), Hex("77000000"), Bytes(20), Hex("c8000000")});
    StoreLe32(&keepalive[132], device_id);
    const auto lan = holder->Resolve(device.address(Path::kLan), device.port(Path::kLan)).value();
    holder->SendTo(false, lan, keepalive);
    ASSERT_TRUE(WaitUntil([&] { return announced_version == GetParam(); }));

    client->Init(server.first_socket(), 0x770000 | (device_id & 0xFFFF), lan.HostAndPort(), nullptr,
                 GetParam());
    client->SetCallbacks({nullptr,
                          [this](const KcpLinkConnPtr& link) {
                            const std::lock_guard guard(mutex);
                            seen[link->link_id()].states.push_back(link->state());
                          },
                          [this](const KcpLinkConnPtr& link, ByteView payload) {
                            if (fail_a_delivery.exchange(false)) throw std::bad_alloc();
                            const std::lock_guard guard(mutex);
                            Bytes& bytes = seen[link->link_id()].bytes;
                            bytes.insert(bytes.end(), payload.begin(), payload.end());
                          },
                          nullptr});
  }

  void TearDown() override {
    holder->Shutdown();
    EXPECT_EQ(device.stats().malformed, 0u);
  }

  struct Seen {
    std::vector<int> states;
    Bytes bytes;
  };

  bool Await(uint32_t id, const std::vector<int>& states, const Bytes& bytes = {}) {
    return WaitUntil([&] {
      const std::lock_guard guard(mutex);
      return seen[id].states == states && seen[id].bytes == bytes;
    });
  }

  IDevConnectPtr Ask(uint32_t id, uint8_t channel) {
    const auto link = boost::make_shared<DevConnectRbUdp>(client, id, channel, 0);
    link->Connect();
    return link;
  }

  static void Write(IDevConnect& link, ByteView bytes) {
    for (; !bytes.empty(); bytes = bytes.Sub(32768)) {
      ASSERT_TRUE(WaitUntil([&] { return link.CanSend(); }));
      link.SendBuffer(MakeLinkDataBuffer(bytes.Sub(0, 32768)));
    }
  }

  standin::Device device{{GetParam()}};
  std::atomic<int> announced_version{-1};
  std::atomic<bool> fail_a_delivery{false};
  std::mutex mutex;  // guards seen
  std::map<uint32_t, Seen> seen;
  const NetComKcpPtr holder = boost::make_shared<NetComKcp>();
  const KcpLinkClientPtr client = boost::make_shared<KcpLinkClient>(holder);
};

TEST_P(DeviceLinksTest, LinksEchoSeparateStreamsOverABadNetwork) {
  const ScriptedServer echo([](Connection& connection) {
    while (!connection.ended()) connection.Write(connection.ReadSome());
  });
  device.SetChannel(1, echo.port());
  device.Impair({0.1, 0.05, 0.1});
  const std::vector links = {Ask(1, 1), Ask(2, 1), Ask(3, 1)};
  for (uint32_t id = 1; id <= 3; ++id) {
    ASSERT_TRUE(Await(id, {2}));
    Write(*links[id - 1], SeededBytes(100'000, id));
  }
  for (uint32_t id = 1; id <= 3; ++id) EXPECT_TRUE(Await(id, {2}, SeededBytes(100'000, id))) << id;
  EXPECT_EQ(device.stats().last_data_path, Path::kLan);
}

TEST_P(DeviceLinksTest, AServerThatDoesNotReadHoldsTheSenderBackAndLosesNothingAtTheClose) {
  const Bytes upload = SeededBytes(24 << 20, 1);
  std::atomic<bool> reading{false};
  std::promise<bool> intact;
  const ScriptedServer sink([&](Connection& connection) {
    if (!WaitUntil([&] { return reading.load(); })) return;
    intact.set_value(connection.ReadToEnd() == ByteView(upload).AsText());
  });
  device.SetChannel(1, sink.port());
  const IDevConnectPtr link = Ask(1, 1);
  ASSERT_TRUE(Await(1, {2}));

  ByteView rest = upload;
  while (!rest.empty() &&
         WaitUntil([&] { return link->CanSend(); }, std::chrono::milliseconds(300))) {
    link->SendBuffer(MakeLinkDataBuffer(rest.Sub(0, 65536)));
    rest = rest.Sub(65536);
  }
  EXPECT_FALSE(rest.empty());
  reading = true;
  Write(*link, rest);
  link->Close();

  auto result = intact.get_future();
  ASSERT_EQ(result.wait_for(support::kPatience), std::future_status::ready);
  EXPECT_TRUE(result.get());
  EXPECT_TRUE(WaitUntil([&] { return device.stats().links_open == 0; }));
}

TEST_P(DeviceLinksTest, ARefusalOrTheServersCloseEndsOnlyThatLinkAndAfterItsLastByte) {
  const Bytes download = SeededBytes(500'000, 1);
  const ScriptedServer source([&](Connection& connection) {
    connection.Read(1);
    connection.Write(download);
  });
  device.SetChannel(0, source.port());
  device.SetChannel(1, source.port());
  const std::vector links = {Ask(1, 1), Ask(2, 0), Ask(3, 5)};
  EXPECT_TRUE(Await(3, {0}));
  links[2]->Close();

  ASSERT_TRUE(Await(1, {2}));
  Write(*links[0], Bytes(1));
  EXPECT_TRUE(Await(1, {2, 0}, download));

  // A disconnect does not close channel 0, but the end of a logic connection does.
  ASSERT_TRUE(Await(2, {2}));
  Write(*links[1], Bytes(1));
  EXPECT_TRUE(Await(2, GetParam() == 1 ? std::vector{2} : std::vector{2, 0}, download));

  Ask(4, 1);
  EXPECT_TRUE(Await(4, {2}));
}

TEST_P(DeviceLinksTest, AnExceptionInADeliveryClosesTheLinkWithNothingBehindTheGap) {
  const ScriptedServer source([](Connection& connection) {
    connection.Read(1);
    connection.Write(Bytes(100'000));
    connection.ReadToEnd();
  });
  device.SetChannel(1, source.port());
  const IDevConnectPtr link = Ask(1, 1);
  ASSERT_TRUE(Await(1, {2}));
  fail_a_delivery = true;
  Write(*link, Bytes(1));
  EXPECT_TRUE(Await(1, {2, 0}));

  // KCP's one stream is beyond repair, but the thread lives to say so.
  Ask(2, 1);
  EXPECT_TRUE(Await(2, {GetParam() == 1 ? 0 : 2}));
}

// Every version but 1 means reliable UDP.
INSTANTIATE_TEST_SUITE_P(Version, DeviceLinksTest, testing::Values(1, 0, 2),
                         testing::PrintToStringParamName());

// What a stopped conversation once sent: its segments behind a head that was never written.
TEST(StandInDevice, CountsADatagramWithAZeroedHeadAsMalformedAlsoAtATestsSize) {
  for (const size_t size : {size_t{100}, size_t{164}}) {
    standin::Device device;
    const uint32_t session = device.AddSession("flag", 0x77);
    Bytes datagram(size);
    StoreLe32(&datagram[28], 0x770000 | (session & 0xFFFF));  // the session's conversation
    datagram[32] = 81;                                        // and a PUSH segment of it
    const LoopbackSocket client;
    platform::SendTo(client.get(), datagram.data(), datagram.size(),
                     *platform::SocketAddress::FromLiteral(standin::Device::address(Path::kLan),
                                                           device.port(Path::kLan)));
    device.Settle();
    EXPECT_EQ(device.stats().malformed, 1u) << size;
  }
}

}  // namespace
}  // namespace zolcloud
