/*
 * Checks how the server hands each datagram to a conversation or to the application's handler, and
 * how long it then waits. Pass does the loop's work on the test's thread: it lets posted table
 * changes through, queues a batch and processes it. KCP datagrams are matched by the conversation
 * number in their head, reliable UDP by the sender's address and then by the connection id.
 * RecordingConn stands in for a conversation, except in the two tests that carry real traffic over
 * sockets.
 */
#include "udp/kcp_server.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <set>

#include "datagrams.h"
#include "fixtures/rb_udp_endpoint.h"
#include "loopback_socket.h"
#include "platform/clock.h"
#include "rbudp/rb_udp_internal.h"
#include "support/bytes.h"
#include "support/wait.h"
#include "udp/net_com_kcp.h"
#include "udp/rb_udp_conn.h"

namespace zolcloud::kcp {
namespace {

using support::Hex;
using testing::ElementsAre;
using testing::IsEmpty;

// The 28-byte head holds the conversation number at byte 8 and the total length at byte 26: 0x1d
// is the head and one byte of payload. The three samples differ at bytes 20 and 21, which tell
// their kinds apart.
const Bytes kKcpOfConv7 =
    Hex("c1efabff 00000000 07000000 00000000 00000000 0101 0000 0000 1d00 aa");
const Bytes kReliable = Hex("c1efabff 00000000 07000000 00000000 00000000 0019 0000 0000 1d00 bb");
const Bytes kApplication =
    Hex("c1efabff 00000000 07000000 00000000 00000000 0100 0000 0000 1d00 cc");

// Records what the server gives it.
struct RecordingConn : IKcpConn {
  void Release() override {}
  int SendConnect(BufferPtr) override { return 0; }
  int Send(BufferPtr) override { return 0; }
  int SendClose(BufferPtr) override { return 0; }
  // This 3 is the wait that a pass reports while the connection is not at rest.
  uint32_t Update(uint32_t) override { return 3; }
  bool IsAtRest() const override { return at_rest; }
  uint32_t RecvData(uint32_t) override { return 3; }
  void Input(const udp::MessagePtr& message) override { got.push_back(Copy(message->Readable())); }
  void OnInterrupted() noexcept override {}
  int GetType() const override { return type; }
  bool HoldsConnection(uint32_t id) const override { return connections.count(id) != 0; }
  bool IsBacklogFull() const override { return false; }

  std::vector<Bytes> got;
  bool at_rest = false;
  int type = 0;
  std::set<uint32_t> connections;
};

// A reliable-UDP datagram to the connection `to`.
Bytes ReliableTo(uint32_t to) {
  Bytes datagram = kReliable;
  StoreLe32(&datagram[4], to);
  return datagram;
}

// Unless a test starts the server, the test's thread runs its passes.
class KcpServerTest : public testing::Test {
 protected:
  KcpServerTest() {
    ClassifyByHead(server);
    server.SetMessageHandler([&](EventLoop*, const udp::MessagePtr& message) {
      for_application.push_back(Copy(message->Readable()));
    });
  }

  boost::shared_ptr<RecordingConn> Insert(uint32_t conv) {
    const auto conn = boost::make_shared<RecordingConn>();
    conn->Init(conv, platform::kInvalidSocket);
    server.InsertKcpConn(conn);
    return conn;
  }

  // The loop runs its tasks in the order posted, so once this one has run, the earlier inserts,
  // erases and address updates are done.
  void AwaitPostedChanges() {
    std::promise<void> drained;
    server.loop()->RunInLoop([&] { drained.set_value(); });
    drained.get_future().wait();
  }

  uint32_t Pass(udp::MessageList batch = {}) {
    AwaitPostedChanges();
    server.OnRecvMessages(nullptr, batch);
    return server.Process();
  }

  // Declared before holder and so destroyed after it, because the handler writes here.
  std::vector<Bytes> for_application;
  NetComKcp holder;
  KcpServer& server = holder.server();
};

TEST_F(KcpServerTest, SortsDatagramsByHeadAndSender) {
  const auto by_conv = Insert(7);
  const auto by_address = Insert(8);
  server.UpdateConv(7, "127.0.0.1:5000");
  server.UpdateConv(8, "[::ffff:127.0.0.1]:5000");

  // A bare 28-byte head arrives as an empty payload, and 27 bytes are dropped. The address belongs
  // to conversation 8, which claimed it last, whatever the 7 in the reliable datagram's head says;
  // its mapped IPv6 form counts as the same address. Reliable datagrams arrive whole, KCP ones
  // without the head.
  Pass({MessageOf(kKcpOfConv7), MessageOf(ByteView(kKcpOfConv7).Sub(0, 28)),
        MessageOf(ByteView(kKcpOfConv7).Sub(0, 27)), MessageOf(kApplication),
        MessageOf(kReliable, Loopback(5000).Mapped()), MessageOf(kReliable, Loopback(5001))});
  EXPECT_THAT(by_conv->got, ElementsAre(Hex("aa"), Bytes()));
  EXPECT_THAT(by_address->got, ElementsAre(kReliable));
  EXPECT_THAT(for_application, ElementsAre(kApplication));
}

// A second session with a device, over reliable UDP or by mistake over KCP, shares its address.
TEST_F(KcpServerTest, ConversationsThatShareAnAddressKeepTheirOwnReliableDatagrams) {
  const auto earlier = Insert(7);
  const auto later = Insert(8);
  const auto over_kcp = Insert(9);
  earlier->connections = {0x01000011};
  later->connections = {0x02000022};
  over_kcp->type = 1;
  holder.UpdateConv(*earlier, "127.0.0.1:5000");
  holder.UpdateConv(*later, "127.0.0.1:5000");
  holder.UpdateConv(*over_kcp, "127.0.0.1:5000");

  // An id that a conversation holds decides. Id 0 and the unknown id go to conversation 8, the
  // latest on the address that is not over KCP; conversation 9 gets none although it came later
  // still. Once 8 is erased, even its old id falls to 7.
  Pass({MessageOf(ReliableTo(0x01000011), Loopback(5000)),
        MessageOf(ReliableTo(0x02000022), Loopback(5000)), MessageOf(ReliableTo(0), Loopback(5000)),
        MessageOf(ReliableTo(0x03000033), Loopback(5000))});
  EXPECT_THAT(earlier->got, ElementsAre(ReliableTo(0x01000011)));
  EXPECT_THAT(later->got,
              ElementsAre(ReliableTo(0x02000022), ReliableTo(0), ReliableTo(0x03000033)));
  EXPECT_THAT(over_kcp->got, IsEmpty());

  server.EraseKcpConnConv(8);
  Pass({MessageOf(ReliableTo(0x02000022), Loopback(5000))});
  EXPECT_THAT(earlier->got, ElementsAre(ReliableTo(0x01000011), ReliableTo(0x02000022)));
}

// Every session through one relay reaches its device from the same address. Ids come round
// again after 255 sessions, but not while a connection holds one.
TEST_F(KcpServerTest, ConversationsOnOneAddressWhoseIdsWouldMeetKeepTheirOwnStreams) {
  const LoopbackSocket ours;
  const LoopbackSocket device_socket;
  const uint64_t device_time = 0;
  Endpoint device(device_time);
  std::map<uint32_t, std::string> got;  // by conversation
  std::vector<boost::shared_ptr<RbUdpConn>> conversations;
  for (const uint32_t conv : {7, 8}) {
    const auto conn = boost::make_shared<RbUdpConn>();
    ASSERT_EQ(conn->Init(conv, ours.get()), 0);
    conn->UpdateAddr(device_socket.text());
    conn->SetMessageCallback([&got, conv](EventLoop*, const udp::MessagePtr& message) {
      got[conv] += message->Readable().AsText();
    });
    server.InsertKcpConn(conn);
    holder.UpdateConv(*conn, device_socket.text());
    conversations.push_back(conn);
  }
  // Carries what waits in each direction, once.
  const auto carry = [&] {
    udp::MessageList from_device;
    // The first pass lets the conversations send; the second brings in the device's answers under
    // its own address, by which the server looks for their conversation.
    Pass();
    while (const auto datagram = device_socket.Receive(0)) {
      device.Input(*datagram);
      for (const Bytes& answer : device.TakeSent()) {
        from_device.push_back(MessageOf(answer, device_socket.address()));
      }
    }
    Pass(from_device);
  };
  const auto open = [&](size_t which) {
    const BufferPtr request = Buffer::Create(5);
    request->Append(ByteView("hello"));
    request->set_id(1);
    conversations[which]->SendConnect(request);
    return support::WaitUntil([&] {
      carry();
      return device.received.size() > which;
    });
  };

  ASSERT_TRUE(open(0));
  const uint32_t first = device.conn(device.received.begin()->first)->peer_id;
  // Other sessions take ids until the next would have the first one's generation.
  for (uint32_t id = 0; id == 0 || (id >> 24) % 255 + 1 != first >> 24;) {
    auto module = ZOL_F_RB_UDP_CreateRbUdpModule([](const RbUdpPeer&, ByteView, RbUdpSendKind) {});
    id = ZOL_F_RB_UDP_SetupLogicConnect(*module, Endpoint::kPeer);
    ASSERT_NE(id, 0u);
    ZOL_F_RB_UDP_DestroyRbUdpModule(module);
  }
  ASSERT_TRUE(open(1));
  // Takes the later connection to be the last in received; the replies "to 7" and "to 8" below
  // rely on the same order.
  const uint32_t second = device.conn(device.received.rbegin()->first)->peer_id;
  EXPECT_NE(second, first);

  uint32_t conv = 7;
  for (const auto& [at_device, stream] : device.received) {
    EXPECT_EQ(std::string(stream.begin(), stream.end()), "hello");
    device.Send(at_device, ByteView("to " + std::to_string(conv++)));
  }
  EXPECT_TRUE(support::WaitUntil([&] {
    carry();
    return got.size() == 2;
  }));
  EXPECT_EQ(got[7], "to 7");
  EXPECT_EQ(got[8], "to 8");
  for (const auto& conn : conversations) conn->Release();
}

TEST_F(KcpServerTest, WaitsForTheEarliestConnectionButNeverWithWorkInHand) {
  // With no connection the pass asks for a wait of 20. The pass after an insert returns 0 and the
  // next one the connection's own 3. A connection at rest no longer shortens the wait, but a
  // datagram in the batch brings it back to 0.
  EXPECT_EQ(Pass(), 20u);
  const auto conn = Insert(7);
  EXPECT_EQ(Pass(), 0u);
  EXPECT_EQ(Pass(), 3u);
  conn->at_rest = true;
  EXPECT_EQ(Pass(), 20u);
  EXPECT_EQ(Pass({MessageOf(kKcpOfConv7)}), 0u);
}

TEST_F(KcpServerTest, KeepsTheFirstConnectionOfAConvUntilItIsErasedWithItsAddresses) {
  const auto first = Insert(7);
  const auto rival = Insert(7);
  server.UpdateConv(7, "127.0.0.1:5000");
  Pass({MessageOf(kKcpOfConv7)});
  EXPECT_EQ(first->got.size(), 1u);
  EXPECT_THAT(rival->got, IsEmpty());

  server.EraseKcpConnConv(7);
  const auto successor = Insert(7);
  // The erase took the address along, so the reliable datagram finds no one, while the KCP one
  // reaches the successor by its number. The use count of 1 below shows that the server has let go
  // of the first connection.
  Pass({MessageOf(kKcpOfConv7), MessageOf(kReliable, Loopback(5000))});
  EXPECT_THAT(successor->got, ElementsAre(Hex("aa")));
  EXPECT_EQ(first.use_count(), 1);
}

TEST_F(KcpServerTest, APassGoesOnWhenTheHandlerThrows) {
  const auto conn = Insert(7);
  server.SetMessageHandler([](EventLoop*, const udp::MessagePtr&) { throw std::bad_alloc(); });
  Pass({MessageOf(kApplication), MessageOf(kKcpOfConv7)});
  EXPECT_THAT(conn->got, ElementsAre(Hex("aa")));
}

TEST_F(KcpServerTest, AFloodForNoConversationLeavesOnlyAFewLinesASecond) {
  // The clock moves on by a second between the rounds, so the second one must print the line
  // again. It names conv 0 although the datagram's head carries 7.
  for (int second = 0; second < 2; ++second) {
    testing::internal::CaptureStdout();
    Pass(udp::MessageList(1000, MessageOf(kReliable)));
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_THAT(log, testing::HasSubstr("KcpServer::FindKcpConnProc fail ===> conv 0!"));
    EXPECT_LT(std::count(log.begin(), log.end(), '\n'), 100);
    platform::AdvanceClock(1000);
  }
}

TEST_F(KcpServerTest, DropsDatagramsBeyondItsBound) {
  // Leaves room for one more, so of the next ten datagrams one is kept and nine are dropped.
  udp::MessageList flood(KcpServer::kMaxWaitingDatagrams - 1, MessageOf(kApplication));
  server.OnRecvMessages(nullptr, flood);
  Pass(udp::MessageList(10, MessageOf(kApplication)));
  EXPECT_EQ(for_application.size(), KcpServer::kMaxWaitingDatagrams);
}

TEST_F(KcpServerTest, AnswersOnItsPortAndCarriesItsConversationsToTheNextOne) {
  const LoopbackSocket peer;
  server.SetMessageHandler([&](EventLoop*, const udp::MessagePtr& message) {
    holder.SendTo(true, message->sender(), message->Readable());
  });
  ASSERT_FALSE(server.Start(peer.address().port()));
  ASSERT_TRUE(server.Start(0));
  peer.SendTo(server.port(), kApplication);
  EXPECT_EQ(peer.Receive(), kApplication);

  const platform::Socket old_socket = server.first_socket();
  holder.CreateConn(old_socket, 7, 1);
  const auto to = holder.Resolve("127.0.0.1", peer.address().port());
  ASSERT_TRUE(to);
  server.Stop();
  EXPECT_FALSE(holder.SendTo(false, *to, kApplication));
  Pass();
  holder.CreateConn(old_socket, 8, 1);  // still on its way into the table at the next Start
  AwaitPostedChanges();

  // On POSIX a new socket takes the lowest free descriptor number, so a conversation that still
  // sent through old_socket could be using this one.
  const LoopbackSocket takes_the_old_descriptor;
  ASSERT_TRUE(server.Start(0));
  // From now on the peer hears no other port.
  ASSERT_EQ(platform::Connect(peer.get(), Loopback(server.port())),
            platform::ConnectResult::kConnected);
  for (const uint8_t conv : {7, 8}) {
    // A KCP window probe: 0x34 is the 28-byte head and a bare 24-byte segment, and the
    // conversation number stands in both, at bytes 8 and 28. Conversations 7 and 8 each have to
    // answer through the new port.
    Bytes datagram =
        Hex("c1efabff 00000000 00000000 00000000 00000000 0101 0000 0000 3400"
            "00000000 53 00 0004 00000000 00000000 00000000 00000000");
    datagram[8] = datagram[28] = conv;
    peer.SendTo(server.port(), datagram);
    datagram[32] = 0x54;  // the answer to a window probe
    EXPECT_EQ(peer.Receive(), datagram);
  }
}

}  // namespace
}  // namespace zolcloud::kcp
