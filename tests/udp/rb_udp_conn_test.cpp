/*
 * Drives RbUdpConn on the test's own thread, with an Endpoint as the device at the far side. What
 * conn sends really crosses the loopback to device_socket, from where RunUntil hands it to device;
 * the device's answers skip the network and go straight into conn.Input. The callbacks write what
 * conn reports as text into reports, so that tests can compare events of different kinds in one
 * order.
 */
#include "udp/rb_udp_conn.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "datagrams.h"
#include "fixtures/rb_udp_endpoint.h"
#include "loopback_socket.h"
#include "platform/clock.h"
#include "rbudp/rb_udp_internal.h"
#include "support/bytes.h"
#include "support/wait.h"

namespace zolcloud {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

BufferPtr ForLink(uint32_t link_id, ByteView bytes = {}) {
  const BufferPtr buffer = Buffer::Create(bytes.size());
  buffer->Append(bytes);
  buffer->set_id(link_id);
  return buffer;
}

// The test's thread plays the server that drives the connection, and the device.
class RbUdpConnTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(conn.Init(7, own_socket.get()), 0);
    EXPECT_FALSE(conn.SendUdpMessage(Bytes(1)));
    conn.UpdateAddr(device_socket.text());
    conn.SetMessageCallback([this](EventLoop*, const udp::MessagePtr& message) {
      Record(message->id(), std::string(message->Readable().AsText()));
    });
    conn.SetLinkClosedCallback(
        [this](uint32_t link_id, bool cut) { Record(link_id, cut ? "cut" : "closed"); });
    conn.SetStateCallback(
        [this](int state) { reports.push_back("state " + std::to_string(state)); });
  }

  void Record(uint32_t link_id, const std::string& what) {
    reports.push_back(std::to_string(link_id) + " " + what);
  }

  void TakeFromDevice() {
    for (const Bytes& datagram : device.TakeSent()) {
      conn.Input(MessageOf(datagram, device_socket.address()));
    }
  }

  bool RunUntil(const std::function<bool()>& condition) {
    return support::WaitUntil([&] {
      // Each round lets conn send, empties device_socket without waiting, and feeds the device's
      // answers back before the condition is looked at again.
      conn.Update(0);
      while (const auto datagram = device_socket.Receive(0)) {
        // Loses the datagram as a network would. With ignored_connection empty the comparison is
        // false, and everything gets through.
        if (DecodeUdpDatagramHead(*datagram)->receiver_id == ignored_connection) continue;
        device.Input(*datagram);
        TakeFromDevice();
      }
      return condition();
    });
  }

  // Gives the id of the link's logic connection at the device.
  uint32_t Open(uint32_t link_id) {
    const size_t before = device.received.size();
    conn.SendConnect(ForLink(link_id, ByteView("hello")));
    EXPECT_TRUE(RunUntil([&] { return device.received.size() > before; }));
    // Takes the highest id for the newest, which relies on the device's ids rising from one
    // connection to the next.
    return device.received.rbegin()->first;
  }

  const LoopbackSocket own_socket;
  const LoopbackSocket device_socket;
  // Declared after own_socket, so that it is destroyed before the socket it was given closes.
  RbUdpConn conn;
  std::vector<std::string> reports;

  // Stands still at 0, so a test that moves the platform's clock ages conn but not the device.
  const uint64_t device_time = 0;
  Endpoint device{device_time};
  std::optional<uint32_t> ignored_connection;
};

// The device's FIN has overtaken its last bytes, which never come.
TEST_F(RbUdpConnTest, ALinkWhoseStreamEndsWithAGapIsReportedCut) {
  const uint32_t at_device = Open(1);
  const LogicConn& device_conn = *device.conn(at_device);
  // Starts 5 past the next byte that the device would send, so conn has a hole of 5 bytes in front
  // of the FIN.
  UdpDatagramHead fin{UdpDatagramHead::kPacketFlag,
                      device_conn.peer_id,
                      at_device,
                      device_conn.next_sequence + 5,
                      device_conn.next_expected,
                      UdpDatagramHead::kRut | UdpDatagramHead::kFin | UdpDatagramHead::kAck};
  Bytes datagram(UdpDatagramHead::kSize);
  SealRbUdpDatagram(fin, datagram.data(), datagram.size());
  conn.Input(MessageOf(datagram, device_socket.address()));
  ASSERT_TRUE(RunUntil([&] { return !reports.empty(); }));
  EXPECT_THAT(reports, ElementsAre("1 cut", "state 2"));
}

TEST_F(RbUdpConnTest, RestsOnlyWhileNothingAwaitsAnAcknowledgement) {
  Open(1);
  EXPECT_TRUE(conn.IsAtRest());
  conn.Send(ForLink(1, ByteView("more")));
  conn.Update(0);
  EXPECT_FALSE(conn.IsAtRest());
  EXPECT_TRUE(RunUntil([&] { return conn.IsAtRest(); }));
}

TEST_F(RbUdpConnTest, DataQueuedBetweenAConnectAndACloseIsAllSent) {
  const Bytes data = support::SeededBytes(100'000, 1);
  conn.SendConnect(ForLink(1, ByteView("hello")));
  conn.Send(ForLink(1, data));
  conn.SendClose(ForLink(1));
  ASSERT_TRUE(RunUntil([&] { return device.Count(RbUdpEvent::kClosed) == 1; }));
  EXPECT_TRUE(device.received.begin()->second == Join({ByteView("hello"), data}));
  EXPECT_THAT(reports, IsEmpty());
}

TEST_F(RbUdpConnTest, ALinkClosedBeforeItIsUpIsResetAndItsLateDataDropped) {
  conn.SendConnect(ForLink(1, ByteView("hello")));
  conn.SendClose(ForLink(1));
  conn.Update(0);
  EXPECT_EQ(DecodeUdpDatagramHead(device_socket.Receive().value())->flags, 0x4100);
  EXPECT_EQ(DecodeUdpDatagramHead(device_socket.Receive().value())->flags, 0x2100);

  const BufferPtr late = ForLink(1, ByteView("late"));
  conn.Send(late);
  conn.Update(0);
  EXPECT_EQ(late.use_count(), 1);
}

TEST_F(RbUdpConnTest, EachEndedLinkIsReportedAfterItsDataAndOnlyTheLastLosesTheConversation) {
  const uint32_t first = Open(1);
  const uint32_t second = Open(2);
  device.Send(second, ByteView("bye"));
  device.Close(second);
  TakeFromDevice();
  ASSERT_TRUE(RunUntil([&] { return reports.size() >= 2; }));

  // A third link, still unanswered, keeps the conversation alive when the first one ends, so no
  // state 2 follows yet.
  conn.SendConnect(ForLink(3, ByteView("hello")));
  device.Close(first);
  TakeFromDevice();
  EXPECT_THAT(reports, ElementsAre("2 bye", "2 closed", "1 closed"));

  reports.clear();
  conn.Update(0);
  platform::AdvanceClock(20'000);  // the request of link 3 goes unanswered
  conn.Update(0);
  EXPECT_THAT(reports, ElementsAre("3 closed", "state 2"));
}

TEST_F(RbUdpConnTest, AnyLinkWithAFullWindowHoldsAllSendersBack) {
  Open(1);
  // RunUntil now drops what conn sends on link 2, which therefore gets no acknowledgements and
  // fills its window.
  ignored_connection = Open(2);
  conn.Send(ForLink(2, Bytes(50'000)));
  conn.Send(ForLink(1, Bytes(50'000)));
  // The first entry is link 1: 5 bytes of hello and 50,000 more. It is served in full, yet link 2
  // alone keeps CanSend false.
  ASSERT_TRUE(RunUntil([&] { return device.received.begin()->second.size() == 50'005; }));
  conn.Update(0);
  EXPECT_FALSE(conn.CanSend());
  EXPECT_THAT(reports, ElementsAre("state 0"));

  ignored_connection.reset();
  ASSERT_TRUE(RunUntil([&] { return conn.CanSend(); }));
  EXPECT_THAT(reports, ElementsAre("state 0", "state 1"));

  conn.Send(ForLink(1, Bytes(200'000)));
  EXPECT_FALSE(conn.CanSend()) << "even before the next update";
}

TEST_F(RbUdpConnTest, RoomInAWindowInvitesNobodyWhileTooMuchIsStillQueued) {
  Open(1);
  conn.Send(ForLink(1, Bytes(100'000)));
  conn.Update(0);
  conn.Send(ForLink(1, Bytes(200'000)));
  // Carries datagrams by hand without an update, until the first 100,000 bytes and the hello are
  // in. The acknowledgements make room in the window, but about 200,000 bytes are still to come,
  // so no state 1 may appear.
  while (device.received.begin()->second.size() < 100'005) {
    device.Input(device_socket.Receive().value());
    TakeFromDevice();
  }
  EXPECT_FALSE(conn.CanSend());
  EXPECT_THAT(reports, ElementsAre("state 0"));
}

TEST_F(RbUdpConnTest, ThePeerAddressFollowsOnlyASoundDatagramOfAConnection) {
  device.Send(Open(1), ByteView("moved"));
  const Bytes genuine = device.TakeSent().at(0);
  Bytes damaged = genuine;
  damaged[12] ^= 1;
  Bytes of_another_sender = genuine;
  // Swaps the 16-bit halves of bytes 8 to 11. A checksum that adds up 16-bit words would come out
  // the same, unlike after the flipped bit above.
  std::swap_ranges(&of_another_sender[8], &of_another_sender[10], &of_another_sender[10]);
  device.Open();
  const Bytes request = device.TakeSent().at(0);

  const LoopbackSocket elsewhere;
  for (const Bytes& datagram : {damaged, of_another_sender, request}) {
    conn.Input(MessageOf(datagram, elsewhere.address()));
  }
  conn.SendUdpMessage(Bytes(1));
  EXPECT_FALSE(elsewhere.Receive(0));

  conn.Input(MessageOf(genuine, elsewhere.address()));
  // The 5 bytes of moved follow one number used up by the opening, so the next expected is 6.
  EXPECT_EQ(DecodeUdpDatagramHead(elsewhere.Receive().value())->acknowledgement, 6u);
}

}  // namespace
}  // namespace zolcloud
