/*
 * Drives a real KCP server and link client over loopback UDP, with the test's own thread acting as
 * the device. A link's bytes cross the socket as KCP segments, and the device puts them together
 * into packets in at_device. In the other direction DeviceSends queues packets that leave when
 * RunDeviceUntil pumps, and the client's callbacks write what arrives into events under a mutex.
 * The last test uses no server and checks how a data buffer is framed in memory.
 */
#include "udp/kcp_link_client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/weak_ptr.hpp>
#include <deque>
#include <future>
#include <mutex>

#include "datagrams.h"
#include "loopback_socket.h"
#include "support/bytes.h"
#include "support/wait.h"
#include "udp/dev_connect_rb_udp.h"
#include "udp/kcp_core.h"

namespace zolcloud {
namespace {

using support::Hex;
using testing::ElementsAre;

constexpr uint32_t kConv = 0x11223344;
constexpr uint32_t kDeviceIdBase = 0x5000;

Bytes WithResponse(Bytes packet, uint16_t response) {
  StoreLe16(&packet[18], response);
  return packet;
}

// An answer has the layout of its request, so the request's encoder builds it. A result of 0
// accepts the link, and the last word gives the device's own id for it: link 1 sends to 0x5001
// from then on.
Bytes ConnectReply(uint32_t link_id, uint32_t result = 0) {
  Bytes packet = WithResponse(EncodeLinkConnect(link_id, 0), 1);
  StoreLe32(&packet[32], result);
  StoreLe32(&packet[72], kDeviceIdBase + link_id);
  return packet;
}

Bytes Data(uint32_t destination, uint32_t source, ByteView payload) {
  Bytes packet = Join({Bytes(LinkDataHeadLen), payload});
  EncodeLinkDataHead(destination, source, 0, payload.size(), packet.data());
  return packet;
}

Bytes Text(uint32_t destination, uint32_t source, std::string_view text) {
  return Data(destination, source, ByteView(text));
}

// A real server and link client. The test's thread plays the device, which is silent except while
// the test waits in RunDeviceUntil.
class KcpLinkClientTest : public testing::Test {
 protected:
  // Port 0 lets the system pick a free port, which is why the device asks for server().port() only
  // when it sends.
  void SetUp() override {
    kcp::KcpServer& server = holder->server();
    ClassifyByHead(server);
    ASSERT_TRUE(server.Start(0));
    device.KcpWndSize(128, 128);
    device.KcpNoDelay(1, 10, 0, 1);
    client->Init(server.first_socket(), kConv, device_socket.text(), nullptr, 1);
    client->SetCallbacks(recording);
  }

  // The callbacks write into this fixture, so the server is shut down here, before any member is
  // destroyed.
  void TearDown() override { holder->Shutdown(); }

  // Each round takes in the waiting datagrams without their 28-byte head, cuts the finished KCP
  // messages into link packets, and moves the device's clock on by 2. The condition comes last and
  // is called without the mutex, so it must itself lock what the callbacks touch.
  bool RunDeviceUntil(const std::function<bool()>& condition) {
    return support::WaitUntil([&] {
      while (const auto datagram = device_socket.Receive(0)) {
        device.KcpInput(ByteView(*datagram).Sub(28));
      }
      for (int size; (size = device.PeekSize()) >= 0;) {
        Bytes message(size);
        device.KcpRecv(message.data());
        device_stream.Feed(message, [&](ByteView packet) { at_device.push_back(Copy(packet)); });
      }
      device.KcpUpdate(device_time += 2);
      // Sends acknowledgements and queued data in this round, where an update alone would wait for
      // the 10 ms interval.
      device.KcpFlush();
      return condition();
    });
  }

  void DeviceSends(ByteView bytes) {
    ASSERT_EQ(device.KcpSend(bytes.data(), static_cast<int>(bytes.size())), 0);
  }

  // On a timeout the result is empty, which matches no encoded packet, so the caller's comparison
  // fails.
  Bytes NextAtDevice() {
    if (!RunDeviceUntil([&] { return !at_device.empty(); })) return {};
    const Bytes packet = at_device.front();
    at_device.pop_front();
    return packet;
  }

  void Record(const KcpLinkConnPtr& link, const std::string& event) {
    const std::lock_guard guard(mutex);
    events.push_back(std::to_string(link->link_id()) + " " + event);
  }

  // Everything reported since the last call, once there are that many reports.
  std::vector<std::string> Events(size_t count) {
    EXPECT_TRUE(RunDeviceUntil([&] {
      const std::lock_guard guard(mutex);
      return events.size() >= count;
    }));
    const std::lock_guard guard(mutex);
    return std::exchange(events, {});
  }

  IDevConnectPtr Ask(uint32_t id, uint8_t channel, uint8_t tls = 0) {
    const auto link = boost::make_shared<DevConnectRbUdp>(client, id, channel, tls);
    link->Connect();
    return link;
  }

  // Needs an empty at_device, no unread events and the recording callbacks, for it takes the next
  // packet as the connect request and expects exactly two reports.
  IDevConnectPtr Open(uint32_t id, uint8_t channel = 1) {
    const auto link = Ask(id, channel);
    EXPECT_EQ(NextAtDevice(), EncodeLinkConnect(id, channel));
    DeviceSends(ConnectReply(id));
    const std::string name = std::to_string(id);
    EXPECT_THAT(Events(2), ElementsAre(name + " state 2", name + " available"));
    return link;
  }

  std::mutex mutex;  // guards events, and what a test's own callbacks touch
  std::vector<std::string> events;
  const KcpLinkClient::Callbacks recording = {
      [this](const auto& link, bool available) { Record(link, available ? "available" : "full"); },
      [this](const auto& link) { Record(link, "state " + std::to_string(link->state())); },
      [this](const auto& link, ByteView payload) { Record(link, std::string(payload.AsText())); },
      [this] {
        const std::lock_guard guard(mutex);
        events.push_back("conversation lost");
      }};

  const NetComKcpPtr holder = boost::make_shared<NetComKcp>();
  KcpLinkClientPtr client = boost::make_shared<KcpLinkClient>(holder);

  const LoopbackSocket device_socket;
  kcp::KcpCore device{kConv, [this](ByteView segments) {
                        Bytes datagram = Join({Bytes(28), segments});
                        NetComKcp::FillHead(kConv, datagram.data(), datagram.size());
                        device_socket.SendTo(holder->server().port(), datagram);
                      }};
  uint32_t device_time = 0;
  LinkStream device_stream;
  std::deque<Bytes> at_device;
};

// The refused one-byte buffer uses up no number: "ab" is packet 0 and "c" is packet 1. The second
// Close sends nothing, since the connect request of link 2 comes straight after the disconnect.
TEST_F(KcpLinkClientTest, NumbersItsDataAndSendsTheDisconnectBehindIt) {
  const auto link = Open(1);
  EXPECT_EQ(link->Send("ab", 2), 0);
  EXPECT_EQ(link->SendBuffer(MessageOf(Hex("00"))), -1);
  EXPECT_EQ(link->SendBuffer(MakeLinkDataBuffer(Hex("63"))), 0);
  link->Close();
  link->Close();
  const auto tls_link = Ask(2, 0, 1);

  EXPECT_EQ(NextAtDevice(), Text(0x5001, 1, "ab"));
  Bytes second = Text(0x5001, 1, "c");
  second[24] = 1;
  EXPECT_EQ(NextAtDevice(), second);
  EXPECT_EQ(NextAtDevice(), EncodeLinkDisconnect(0x5001, 1));
  EXPECT_EQ(NextAtDevice(), EncodeLinkConnect(2, 3));
}

TEST_F(KcpLinkClientTest, FindsALinkBySourceThenDestinationAndIgnoresWhatIsNotForIt) {
  const auto links = {Open(1), Open(2), Open(3, /*channel=*/0)};
  // Text(1, 2) goes to link 2 by its source; Text(1, 9) has no link 9 and falls back to
  // destination 1. Answers, a connect request, a second connect reply and both plain disconnects
  // change nothing. Link 3, named in those two disconnects, was opened on channel 0.
  DeviceSends(
      Join({Text(1, 2, "source first"), Text(1, 9, "destination"), Text(8, 9, "nobody's"),
            WithResponse(Text(1, 9, "an answer"), 1), EncodeLinkConnect(1, 0), ConnectReply(1),
            WithResponse(EncodeLinkDisconnect(1, 9), 1), EncodeLinkDisconnect(3, 9),
            EncodeLinkDisconnect(1, 3), Text(3, 9, "still open")}));
  // Sixteen zero bytes fail as a packet head, and the rest of that message is lost with them. The
  // stream starts afresh with the next message.
  DeviceSends(Join({Bytes(16), Text(1, 9, "behind rubbish")}));
  // Closes the source, link 2, and then the destination, link 1, so the text behind it finds
  // neither.
  DeviceSends(Join({EncodeLinkDisconnect(1, 2), Text(1, 2, "closed"), Text(3, 9, "end")}));
  EXPECT_THAT(Events(6), ElementsAre("2 source first", "1 destination", "3 still open", "2 state 0",
                                     "1 state 0", "3 end"));
}

TEST_F(KcpLinkClientTest, ClosesALinkThatTheDeviceRefuses) {
  const auto link = Ask(1, 1);
  NextAtDevice();
  DeviceSends(ConnectReply(1, /*result=*/5));
  EXPECT_THAT(Events(2), ElementsAre("1 state 0", "1 available"));
}

TEST_F(KcpLinkClientTest, NeverOpensALinkThatIsClosedBeforeItsRequestLeft) {
  std::promise<void> closed;
  // Holds the server's loop, so link 1 asks and closes before its request can leave. A
  // shared_future keeps the lambda copyable, which a plain future would not.
  holder->server().loop()->RunInLoop([resume = closed.get_future().share()] { resume.wait(); });
  Ask(1, 1)->Close();
  closed.set_value();
  Ask(2, 1);
  EXPECT_EQ(NextAtDevice(), EncodeLinkConnect(2, 1));
}

TEST_F(KcpLinkClientTest, TellsALinkThatConnectsUnderAFullBacklogToWait) {
  const auto first = Open(1);
  const auto second = Ask(2, 1);
  NextAtDevice();

  // One MiB fills the backlog, and the wait below leaves the device silent, so nothing is
  // acknowledged and the backlog can't drain. Link 2 hears of it while still connecting and is
  // told again after state 2.
  first->SendBuffer(MakeLinkDataBuffer(Bytes(1 << 20)));
  ASSERT_TRUE(support::WaitUntil([&] {
    const std::lock_guard guard(mutex);
    return events.size() == 2;
  }));
  EXPECT_FALSE(second->CanSend());
  DeviceSends(ConnectReply(2));
  EXPECT_THAT(Events(6),
              ElementsAre("1 full", "2 full", "2 state 2", "2 full", "1 available", "2 available"));
}

TEST_F(KcpLinkClientTest, ClosesEveryLinkAndThenReportsTheConversationWhenItIsLost) {
  const auto links = {Open(1), Open(2)};
  // A KCP push segment without data, marked as having one more fragment after it, so none of the
  // 1024 ends the message. The two connect replies used sequence numbers 0 and 1, hence the start
  // at 2.
  Bytes endless =
      Hex("c1efabff 00000000 44332211 00000000 00000000 0101 0000 0000 3400"
          "44332211 51 01 0004 00000000 00000000 00000000 00000000");
  udp::MessageList batch;
  for (uint32_t sn = 2; sn < 2 + 1024; ++sn) {
    StoreLe32(&endless[40], sn);
    batch.push_back(MessageOf(endless));
  }
  holder->server().OnRecvMessages(nullptr, batch);
  EXPECT_THAT(Events(3), ElementsAre("1 state 0", "2 state 0", "conversation lost"));
}

TEST_F(KcpLinkClientTest, CanBeUsedClosedAndReleasedWhileADeliveryIsBlocked) {
  auto link = Open(1);
  std::promise<void> released;
  // Replaces the recorder, so Open has to come first. Record gives up the mutex before the wait,
  // which lets Events see the line while the delivery hangs.
  client->SetCallbacks({nullptr, nullptr,
                        [this, resume = released.get_future().share()](const auto& to, ByteView) {
                          Record(to, "blocked");
                          resume.wait();
                        },
                        nullptr});
  DeviceSends(Text(1, 9, "data"));
  ASSERT_THAT(Events(1), ElementsAre("1 blocked"));

  // Held weakly, so the wait at the end succeeds only when every owner has let go.
  const boost::weak_ptr<kcp::IKcpConn> conn = client->connection();
  link->Send("x", 1);
  link->Close();
  link.reset();
  client.reset();
  released.set_value();
  EXPECT_TRUE(support::WaitUntil([&] { return conn.expired(); }));
}

TEST_F(KcpLinkClientTest, CarriesSeparateStreamsAtOnceAndLosesNothingBeforeAClose) {
  constexpr uint32_t kLinks = 4;
  constexpr size_t kSize = 1 << 20;
  std::map<uint32_t, IDevConnectPtr> links;
  for (uint32_t id = 1; id <= kLinks; ++id) links[id] = Open(id);

  std::map<uint32_t, Bytes> echoed;
  size_t total = 0;
  client->SetCallbacks({nullptr, nullptr,
                        [&](const KcpLinkConnPtr& link, ByteView payload) {
                          const std::lock_guard guard(mutex);
                          Bytes& stream = echoed[link->link_id()];
                          stream.insert(stream.end(), payload.begin(), payload.end());
                          total += payload.size();
                        },
                        nullptr});

  // The last link closes straight after its last byte; the device echoes the others.
  std::vector<std::future<void>> senders;
  for (const auto& [id, link] : links) {
    // The futures are kept in senders because the destructor of a future from std::async waits for
    // its task, which would run the links one after another. Link 1 sends 131 pieces of 8000 bytes
    // and one of 576.
    senders.push_back(std::async(std::launch::async, [id = id, link = link] {
      const Bytes data = support::SeededBytes(kSize, id);
      for (size_t at = 0; at < kSize; at += 8000 * id) {
        link->SendBuffer(MakeLinkDataBuffer(ByteView(data).Sub(at, 8000 * id)));
      }
      if (id == kLinks) link->Close();
    }));
  }

  Bytes before_close;
  bool closed = false;
  EXPECT_TRUE(RunDeviceUntil([&] {
    for (; !at_device.empty(); at_device.pop_front()) {
      const LinkPacket packet = DecodeLinkPacket(at_device.front()).value();
      if (packet.head.source_id != kLinks) {
        // Source and destination change places, which leads the echo back to the link that sent
        // it.
        DeviceSends(Data(packet.head.source_id, packet.head.destination_id, packet.payload));
      } else if (!closed) {
        before_close.insert(before_close.end(), packet.payload.begin(), packet.payload.end());
        closed = LinkCommand{packet.head.command} == LinkCommand::kDisconnect;
      }
    }
    const std::lock_guard guard(mutex);
    return closed && total >= (kLinks - 1) * kSize;
  }));
  // Ends the callbacks before echoed is read without the mutex and before the locals they refer to
  // go away.
  holder->Shutdown();

  EXPECT_TRUE(before_close == support::SeededBytes(kSize, kLinks));
  for (uint32_t id = 1; id < kLinks; ++id) {
    EXPECT_TRUE(echoed[id] == support::SeededBytes(kSize, id)) << id;
  }
}

// A client's chunk, read with room in front, is framed where it lies. Any other is copied.
TEST(LinkDataBuffer, FramesAChunkWithRoomInFrontWhereItLiesAndAnyOtherAsACopy) {
  const Bytes payload = Hex("0102030405");
  const Bytes packet =
      Hex("ffffffff 3d000000 00000000 00000000 0001 0000 03011200 00000000 00000000 00000000"
          "15000000 00000000 07000000 05000000 00000000 0102030405");
  // Room that fits exactly, none, and one byte too much. All three must give the same 61 bytes
  // (0x3d), a 56-byte head and 5 of payload.
  for (const int32_t room : {kLinkDataRoom, 0, kLinkDataRoom + 1}) {
    CNETCOMBuffer chunk(room + static_cast<int32_t>(payload.size()));
    chunk.Commit(room);
    chunk.Consume(room);
    chunk.AppendData(payload.data(), static_cast<int32_t>(payload.size()));
    const uint8_t* const read = chunk.Readable().data();

    const BufferPtr buffer = TakeLinkDataBuffer(chunk);
    EXPECT_EQ(buffer->Readable().data() == read, room == kLinkDataRoom) << room;
    EXPECT_EQ(buffer->capacity(), 64 + payload.size()) << room;
    // No device has answered this link, so the destination in the packet is 0.
    ASSERT_TRUE(KcpLinkConn(7, 1, 0).SendBuffer(buffer));
    EXPECT_EQ(buffer->read_index(), Buffer::kReservedPrepend) << room;
    EXPECT_EQ(Copy(buffer->Readable()), packet) << room;
  }
}

}  // namespace
}  // namespace zolcloud
