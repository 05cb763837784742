#include "udp/kcp_conn.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "datagrams.h"
#include "loopback_socket.h"
#include "support/bytes.h"
#include "udp/kcp_tuning.h"
#include "udp/net_com_kcp.h"

namespace zolcloud::kcp {
namespace {

using support::Hex;
using testing::ElementsAre;

constexpr uint32_t kConv = 0x11223344;

// The largest frg of the datagram's PUSH segments, read by hand: each segment is a 24-byte head,
// with cmd at 4, frg at 5 and the data's length at 20, followed by its data.
int MostFollowingFragments(ByteView segments) {
  int most = 0;
  for (size_t at = 0; at + 24 <= segments.size(); at += 24 + LoadLe32(segments.data() + at + 20)) {
    if (segments[at + 4] == 0x51) most = std::max<int>(most, segments[at + 5]);
  }
  return most;
}

// The test's thread plays the server, and a bare core the peer.
class KcpConnTest : public testing::Test {
 protected:
  KcpConnTest() {
    conn.Init(kConv, own_socket.get());
    conn.SetFamily(AF_INET);
    conn.SetHeadLen(28);
    conn.SetNoDelay(0, 10, 0, 1);
    conn.SetHeadCallback([](uint8_t* out, size_t size) { NetComKcp::FillHead(kConv, out, size); });
    conn.SetStateCallback([&](int state) { states.push_back(state); });
    conn.SetMessageCallback([&](EventLoop*, const udp::MessagePtr& message) {
      delivered.push_back(Copy(message->Readable()));
    });
    conn.UpdateAddr(peer_socket.text());
  }

  void Input(ByteView segments) { conn.Input(MessageOf(segments, peer_socket.address())); }

  void RoundTrip() {
    conn.Update(now);
    while (const auto datagram = peer_socket.Receive(0)) {
      const ByteView segments = ByteView(*datagram).Sub(28);
      most_following = std::max(most_following, MostFollowingFragments(segments));
      peer.KcpInput(segments);
    }
    for (int size; (size = peer.PeekSize()) >= 0;) {
      at_peer.resize(at_peer.size() + size);
      peer.KcpRecv(at_peer.data() + at_peer.size() - size);
    }
    peer.KcpUpdate(now);
    peer.KcpFlush();
    now += 10;
  }

  const LoopbackSocket own_socket;
  const LoopbackSocket peer_socket;
  KcpConn conn;
  KcpCore peer{kConv, [this](ByteView segments) { Input(segments); }};
  uint32_t now = 0;
  std::vector<int> states;
  std::vector<Bytes> delivered;
  Bytes at_peer;
  int most_following = 0;  // in any PUSH segment that has reached the peer
};

TEST_F(KcpConnTest, SendsBehindTheDatagramHeadAndGoesSilentWhenStopped) {
  conn.Send(MessageOf(Hex("616263")));
  EXPECT_EQ(conn.Update(7), 10u);
  EXPECT_FALSE(conn.IsAtRest());
  EXPECT_EQ(peer_socket.Receive(),
            Hex("c1efabff 00000000 44332211 00000000 00000000 0101 0000 0000 3700"
                "44332211 51 00 0004 07000000 00000000 00000000 03000000 616263"));

  // An empty message, which is not delivered, and one of a byte.
  Input(
      Hex("44332211 51 00 0004 00000000 00000000 01000000 00000000"
          "44332211 51 00 0004 00000000 01000000 01000000 01000000 78"));
  conn.RecvData(8);
  EXPECT_TRUE(conn.IsAtRest());
  EXPECT_THAT(delivered, ElementsAre(Hex("78")));
  conn.Flush();
  ASSERT_TRUE(peer_socket.Receive());

  conn.Stop();
  Input(Hex("44332211 51 00 0004 00000000 02000000 01000000 01000000 79"));
  conn.Update(9);
  EXPECT_EQ(delivered.size(), 1u);
  EXPECT_FALSE(peer_socket.Receive(0));  // not even the acknowledgement, which would lack its head
}

// Whatever the core still has to send when Stop comes, and however long it is updated after.
TEST(KcpConnStopped, SendsNothingThoughItsCoreHasSegmentsDue) {
  const struct {
    const char* name;
    bool in_flight;     // sent once before Stop, so due for repeats
    bool stop_at_head;  // Stop comes while the first datagram waits in the batch, headed
  } cases[] = {
      {"in flight", true, false},
      {"queued", false, false},
      {"batched", false, true},
  };
  for (const auto& [name, in_flight, stop_at_head] : cases) {
    const LoopbackSocket own_socket;
    const LoopbackSocket device;
    KcpConn conn;
    conn.Init(kConv, own_socket.get());
    conn.SetFamily(AF_INET);
    conn.SetHeadLen(28);
    conn.SetHeadCallback([&conn, stop_at_head = stop_at_head](uint8_t* out, size_t size) {
      NetComKcp::FillHead(kConv, out, size);
      if (stop_at_head) conn.Stop();
    });
    conn.UpdateAddr(device.text());
    conn.Send(MessageOf(Bytes(3000)));
    if (in_flight) {
      conn.Update(0);
      ASSERT_TRUE(device.Receive(0)) << name;
      while (device.Receive(0)) {
      }
    }
    if (!stop_at_head) conn.Stop();
    for (uint32_t now = 0; now <= 60000; now += 100) conn.Update(now);
    EXPECT_FALSE(device.Receive(0)) << name;
  }
}

// Stop comes on another thread while the server's thread updates. Once it has returned, nothing
// more leaves, though every pass owes the peer an acknowledgement.
TEST_F(KcpConnTest, SendsNothingOnceAStopOnAnotherThreadHasReturned) {
  std::atomic<bool> drained{false};
  std::thread server([&] {
    Bytes push = Hex("44332211 51 00 0004 00000000 00000000 00000000 01000000 78");
    for (uint32_t sn = 0, after = 0; after < 200; ++sn, after += drained ? 1 : 0) {
      StoreLe32(&push[12], sn);
      Input(push);
      conn.Update(now++);
    }
  });
  EXPECT_TRUE(peer_socket.Receive());
  conn.Stop();
  while (peer_socket.Receive(0)) {
  }
  drained = true;
  server.join();
  EXPECT_FALSE(peer_socket.Receive(0));
}

TEST_F(KcpConnTest, CutsALargeBufferToWhatAnyWindowAndMtuCanCarry) {
  const Bytes data = support::SeededBytes(300000, 1);
  for (const auto& [window, mtu] : {std::pair{128, 1024}, {1, 1400}, {64, 50}, {1024, 1024}}) {
    conn.SetWndSize(window, 128);
    conn.SetMtu(mtu);
    at_peer.clear();
    conn.Send(MessageOf(data));
    for (int round = 0; round < 5000 && at_peer.size() < data.size(); ++round) RoundTrip();
    EXPECT_TRUE(at_peer == data) << window << " " << mtu;
  }
}

// A receiver with the common window of 128 segments cannot put together a longer message.
TEST_F(KcpConnTest, CutsNoMessageIntoMoreThan127FragmentsWhateverTheParameters) {
  const struct {
    KcpParam param;
    size_t buffer;  // a client's largest read behind its link head, or far more
  } cases[] = {
      {{KcpParam::kCustom, 512, 128, 0, 10, 0, 1, 0, 0, 200}, 56 + 32768},
      {{KcpParam::kNormal, 512, 128, 0, 10, 0, 1, 0, 0, 200}, 56 + 32768},
      {{KcpParam::kCustom, 8192, 8192, 0, 10, 0, 1, 0, 0, 50}, 56 + 32768},
      {{KcpParam::kFast, 1024, 1024, 0, 10, 0, 1, 0, 0, 0}, 300000},
      {{KcpParam::kNormal, 128, 128, 0, 10, 0, 1, 0, 0, 1444}, 56 + (1 << 20)},
  };
  for (const auto& [param, size] : cases) {
    ApplyKcpParam(&param, conn);
    const Bytes data = support::SeededBytes(size, param.mtu);
    at_peer.clear();
    most_following = 0;
    conn.Send(MessageOf(data));
    for (int round = 0; round < 5000 && at_peer.size() < data.size(); ++round) RoundTrip();
    EXPECT_TRUE(at_peer == data) << param.sndwnd << " " << param.mtu;
    EXPECT_EQ(most_following, 126) << param.sndwnd << " " << param.mtu;
  }
}

TEST_F(KcpConnTest, StaysFullForAsLongAsTheBacklogIsOverTwiceTheWindow) {
  conn.SetWndSize(8, 128);
  conn.Send(MessageOf(Bytes(16000)));
  conn.Update(now);
  EXPECT_TRUE(conn.CanSend());

  conn.Send(MessageOf(Bytes(1)));
  for (int pass = 0; pass < 3; ++pass) conn.Update(now);
  EXPECT_THAT(states, ElementsAre(IKcpConn::kSendFull));
  EXPECT_FALSE(conn.CanSend());

  RoundTrip();
  conn.Update(now);
  EXPECT_THAT(states, ElementsAre(IKcpConn::kSendFull, IKcpConn::kSendAvailable));
  EXPECT_TRUE(conn.CanSend());
}

TEST_F(KcpConnTest, RefusesASenderThatOutrunsTheServerThreadAndLaterInvitesItBack) {
  int sends = 0;
  for (; conn.CanSend() && sends < 1000; ++sends) conn.Send(MessageOf(Bytes(1000)));
  EXPECT_EQ(sends, 65);
  while (!conn.CanSend() && now < 1000) RoundTrip();
  EXPECT_THAT(states, ElementsAre(IKcpConn::kSendFull, IKcpConn::kSendAvailable));
}

TEST_F(KcpConnTest, FollowsOnlyASenderWhoseDatagramTheCoreAccepts) {
  const LoopbackSocket other;
  for (const char* forged : {"", "45332211 53 00 0004 00000000 00000000 00000000 00000000",
                             "44332211 00 00 0004 00000000 00000000 00000000 00000000"}) {
    conn.Input(MessageOf(Hex(forged), other.address()));
  }
  EXPECT_TRUE(conn.SendUdpMessage(Hex("01")));
  EXPECT_EQ(peer_socket.Receive(), Hex("01"));

  conn.Input(
      MessageOf(Hex("44332211 53 00 0004 00000000 00000000 00000000 00000000"), other.address()));
  conn.SendUdpMessage(Hex("02"));
  EXPECT_EQ(other.Receive(), Hex("02"));

  conn.UpdateAddr(peer_socket.text());
  conn.SendUdpMessage(Hex("03"));
  EXPECT_EQ(peer_socket.Receive(), Hex("03"));
}

// Bytes of the peer's are missing for good, so the loss is a cut.
TEST_F(KcpConnTest, ReportsTheLossWhenAMessageCanNeverBeReceivedAlsoToALaterLink) {
  Bytes endless = Hex("44332211 51 01 0004 00000000 00000000 00000000 01000000 78");
  for (uint32_t sn = 0; sn < 1024; ++sn) {
    conn.Update(now);
    ASSERT_TRUE(states.empty());
    StoreLe32(&endless[12], sn);
    Input(endless);
  }
  conn.Update(now);
  conn.Update(now);
  EXPECT_THAT(states, ElementsAre(IKcpConn::kCut));

  conn.SendConnect(MessageOf(Bytes(76)));
  conn.Update(now);
  EXPECT_THAT(states, ElementsAre(IKcpConn::kCut, IKcpConn::kCut));
}

TEST(KcpConnAddress, MapsAnIpv4PeerForAnIpv6SocketAndSendsNothingWithoutAPeer) {
  KcpConn conn;
  conn.SetFamily(AF_INET6);
  EXPECT_EQ(conn.UpdateAddr("127.0.0.1:no port"), "127.0.0.1:no port");
  EXPECT_FALSE(conn.SendUdpMessage({}));

  EXPECT_EQ(conn.UpdateAddr("127.1.2.3:5000"), "[::ffff:127.1.2.3]:5000");
  EXPECT_EQ(conn.UpdateAddr("127.1.2.3:5000"), "127.1.2.3:5000");
  EXPECT_TRUE(conn.SendUdpMessage({}));
}

}  // namespace
}  // namespace zolcloud::kcp
