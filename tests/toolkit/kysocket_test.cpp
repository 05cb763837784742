#include "toolkit/kysocket.h"

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <type_traits>

#include "captured_log.h"
#include "platform/clock.h"
#include "platform/readiness.h"
#include "platform/socket.h"
#include "support/bytes.h"
#include "support/connection.h"
#include "support/reserved_port.h"
#include "support/wait.h"
#include "toolkit/socket_io.h"

namespace zolcloud {
namespace {

using support::kPatienceMs;
using zolbase::CKYString;

constexpr size_t kMoreThanSocketsHold = 8 << 20;

static_assert(!std::is_copy_constructible_v<CKYSocketTCP> &&
              !std::is_copy_assignable_v<CKYSocketUDP>);

uint16_t PortOf(platform::Socket socket) { return platform::LocalAddress(socket)->port(); }

// Two connected sockets: a blocking client and the non-blocking server that accepted it.
class TcpPair : public testing::Test {
 protected:
  void SetUp() override {
    const platform::Socket listener = CreateTcpListenSocket("127.0.0.1", "0", nullptr, SOCK_STREAM);
    ASSERT_EQ(client_.OpenSockEx("127.0.0.1", PortOf(listener), true, kPatienceMs), 0);
    ASSERT_GT(platform::WaitFor(listener, platform::kReadable, kPatienceMs), 0);
    ASSERT_EQ(server_.Accept(listener), 0);
    ASSERT_EQ(server_.Accept(listener), -7);
    ASSERT_EQ(server_.GetPeer().GetPort(), PortOf(client_.GetSocket()));
    platform::CloseSocket(listener);
  }

  CKYSocketTCP client_;
  CKYSocketTCP server_;
};

TEST_F(TcpPair, TimedSendDeliversEverythingAndRecvTellsQuietFromClosed) {
  std::vector<uint8_t> buffer(65536);
  EXPECT_EQ(server_.Recv(buffer.data(), buffer.size(), 10), 0);

  const auto sent = support::SeededBytes(kMoreThanSocketsHold, 1);
  auto sending = std::async(std::launch::async, [&] {
    const int32_t result = client_.Send(sent.data(), sent.size(), kPatienceMs);
    client_.Close();
    return result;
  });
  std::vector<uint8_t> received;
  int32_t count;
  while ((count = server_.Recv(buffer.data(), buffer.size(), kPatienceMs)) > 0) {
    received.insert(received.end(), buffer.begin(), buffer.begin() + count);
  }
  EXPECT_EQ(count, -1);
  EXPECT_EQ(sending.get(), static_cast<int32_t>(sent.size()));
  EXPECT_TRUE(received == sent);
  EXPECT_EQ(client_.Send("x", 1, 0), -1);
  EXPECT_TRUE(support::WaitUntil([&] { return server_.Send("x", 1, 0) == kSendFailed; }));
}

TEST_F(TcpPair, TimedSendGivesUpOnAPeerThatDoesNotReadEvenWhenBlocking) {
  const std::vector<uint8_t> bytes(kMoreThanSocketsHold);
  EXPECT_EQ(client_.Send(bytes.data(), bytes.size(), 100), -2);
}

TEST_F(TcpPair, TimedSendUsesTheRoomThatItWaitedForEvenWhenItIsLate) {
  int attempts = 0;
  const auto full_at_first = [&](const void*, size_t size, int&) {
    platform::AdvanceClock(500);
    return attempts++ == 0 ? platform::kIoWouldBlock : static_cast<int>(size);
  };
  EXPECT_EQ(TimedSend(client_.GetSocket(), "late", 4, 100, full_at_first), 4);
}

TEST_F(TcpPair, BufferedTextsLeaveInOrderWhenTheSetsSaySo) {
  const CKYString first("one "), second("two");
  client_.Send(&first);
  client_.Send(&second);
  client_.Send(client_.GetSendBuf());

  SocketSet read, write;
  EXPECT_EQ(client_.OnSend(&write), 0);
  platform::Socket highest = -1;
  client_.Select(highest, nullptr, &write, nullptr, false);
  EXPECT_EQ(server_.Select(highest, nullptr, &write, nullptr, false), server_.GetSocket());
  ASSERT_EQ(SocketSet::Wait(nullptr, &write, nullptr, kPatienceMs), 1);
  EXPECT_EQ(client_.OnSend(&write), 7);
  EXPECT_FALSE(client_.IsSending());

  server_.Select(highest, &read, nullptr, nullptr, false);
  ASSERT_EQ(SocketSet::Wait(&read, nullptr, nullptr, kPatienceMs), 1);
  EXPECT_EQ(server_.OnRecv(&read), 7);
  EXPECT_EQ(server_.OnRecv(nullptr), 0);
  EXPECT_STREQ(server_.GetRecvBuf()->GetBuffer(), "one two");

  const std::string flood(40000, 'x');
  ASSERT_EQ(client_.OnSend(nullptr, flood.data(), flood.size()), 40000);
  EXPECT_TRUE(support::WaitUntil([&] { return server_.OnRecv(nullptr) == -8; }));
}

TEST_F(TcpPair, MoveToHandsOverTheConnectionWithItsPendingBytes) {
  const CKYString text("pending");
  client_.Send(&text);
  EXPECT_EQ(client_.MoveTo(nullptr), -4);
  EXPECT_EQ(client_.MoveTo(&server_), -7);

  CKYSocketTCP heir;
  ASSERT_EQ(client_.MoveTo(&heir), 0);
  EXPECT_FALSE(client_.IsValid() || client_.IsSending());
  EXPECT_EQ(heir.GetPeer().GetPort(), server_.GetLocal().GetPort());
  EXPECT_EQ(heir.OnSend(nullptr), 7);
  char buffer[16] = "";
  EXPECT_EQ(server_.Recv(buffer, sizeof buffer, kPatienceMs), 7);
  EXPECT_STREQ(buffer, "pending");
}

TEST_F(TcpPair, SocketSetLeavesOnlyTheReadySockets) {
  CKYSocketSET set;
  EXPECT_EQ(set.Wait(kPatienceMs), -7);
  EXPECT_EQ(set.Select(platform::kInvalidSocket, true, true), -5);
  set.Select(client_.GetSocket(), true, true);
  for (int i = 1; i < 4024; ++i) ASSERT_EQ(set.Select(server_.GetSocket(), true, false), 0);
  EXPECT_EQ(set.Select(server_.GetSocket(), true, false), -8);

  client_.Send("x", 1, kPatienceMs);
  platform::WaitFor(server_.GetSocket(), platform::kReadable, kPatienceMs);
  EXPECT_EQ(set.Wait(kPatienceMs), 2);
  EXPECT_TRUE(set.CheckSend(client_.GetSocket()) && set.CheckRecv(server_.GetSocket()));
  EXPECT_FALSE(set.CheckRecv(client_.GetSocket()) || set.CheckSend(server_.GetSocket()) ||
               set.CheckError(server_.GetSocket()));
  set.Clear();
  EXPECT_EQ(set.Wait(kPatienceMs), -7);
}

TEST(CKYSocketTCP, FailedOpenLeavesItClosed) {
  const support::ReservedPort refusing;
  CKYSocketTCP socket;
  EXPECT_EQ(socket.Open(nullptr, 80), -1);
  EXPECT_EQ(socket.Open("127.0.0.1", 0), -1);
  EXPECT_EQ(socket.OpenSock("127.0.0.1", refusing.port(), true), -1);
  EXPECT_EQ(socket.OpenSockEx("127.0.0.1", refusing.port(), true, kPatienceMs), -1);
  EXPECT_FALSE(socket.IsValid());

  // A listener whose backlog is full does not answer at all.
  ASSERT_TRUE(platform::Listen(refusing.fd(), 0));
  const auto filler = support::Connection::Dial(refusing.port());
  ASSERT_GT(platform::WaitFor(refusing.fd(), platform::kReadable, kPatienceMs), 0);
  EXPECT_EQ(socket.OpenSockEx("127.0.0.1", refusing.port(), true, 10), -1);
  EXPECT_FALSE(socket.IsValid());
}

CKYSocketMSG ReceiveMessage(CKYSocketUDP& socket) {
  CKYSocketMSG message;
  EXPECT_EQ(socket.OnRecv(nullptr, &message), 0) << "without room nothing is taken";
  message.AllocBuffer(64);
  EXPECT_TRUE(support::WaitUntil([&] { return socket.OnRecv(nullptr, &message) > 0; }));
  return message;
}

TEST(CKYSocketUDP, QueuedDatagramsArriveOldestFirstWithTheirSender) {
  CKYSocketUDP receiver, sender;
  receiver.Bind("127.0.0.1");
  ASSERT_EQ(receiver.Open(nullptr, 0), 0);
  EXPECT_EQ(receiver.Bind(uint16_t{1}), -1);
  ASSERT_EQ(sender.OpenEx("127.0.0.1", PortOf(receiver.GetSocket())), 0);

  const CKYString first("first"), second("second");
  sender.Send(&first);
  sender.Send(&second, nullptr);
  EXPECT_EQ(sender.OnSend(nullptr), 5);
  EXPECT_EQ(sender.OnSend(nullptr), 6);
  EXPECT_EQ(sender.OnSend(nullptr), 0);
  EXPECT_EQ(ReceiveMessage(receiver).View(), "first");
  CKYSocketMSG message = ReceiveMessage(receiver);
  EXPECT_EQ(message.View(), "second");
  EXPECT_TRUE(message.GetLocal() == "127.0.0.1");

  receiver.Send(&message, &message.GetPeer());
  receiver.OnSend(nullptr);
  char echo[16];
  EXPECT_EQ(sender.Recv(echo, sizeof echo, kPatienceMs), 6);
  sender.Send(&first);
  sender.Close();
  EXPECT_FALSE(sender.IsSending());
}

TEST(CKYSocketUDP, ADatagramThatDoesNotFitIsAnErrorAndNeverCutShort) {
  CKYSocketUDP receiver, sender;
  receiver.Bind("127.0.0.1");
  ASSERT_EQ(receiver.Open(nullptr, 0), 0);
  ASSERT_EQ(sender.OpenEx("127.0.0.1", PortOf(receiver.GetSocket())), 0);
  char buffer[4];
  ASSERT_EQ(sender.Send("12345", 5, kPatienceMs), 5);
  EXPECT_EQ(receiver.Recv(buffer, sizeof buffer, kPatienceMs), -1);
  ASSERT_EQ(sender.Send("1234", 4, kPatienceMs), 4);
  EXPECT_EQ(receiver.Recv(buffer, sizeof buffer, kPatienceMs), 4);
}

TEST(CKYSocketMCAST, HearsOnlyItsGroupAndReportsARefusedMembership) {
  CKYSocketAddress claim(AF_INET);
  const platform::Socket claimed = CKYSocket::UDPOpen(&claim);
  CKYSocketMCAST socket;
  socket.Bind("127.0.0.1");
  const std::string refusal = CapturedLog(
      [&] { EXPECT_EQ(socket.Open("127.0.0.2", claim.GetPort()), -1) << "no group address"; });
  EXPECT_NE(refusal.find("IP_ADD_MEMBERSHIP Error.(error = "), std::string::npos) << refusal;
  EXPECT_FALSE(socket.IsValid());
  EXPECT_EQ(socket.Open("::1", claim.GetPort()), -4);

  ASSERT_EQ(socket.Open("239.255.77.1", claim.GetPort()), 0);
  EXPECT_EQ(CKYSocket::MCASTEnableLoop(socket.GetSocket(), true), 0);
  CKYSocketMCAST neighbour;
  neighbour.Bind("127.0.0.1");
  ASSERT_EQ(neighbour.Open("239.255.77.2", claim.GetPort()), 0);
  const CKYString text("to all"), other("to another group");
  neighbour.Send(&other);
  neighbour.OnSend(nullptr);
  EXPECT_EQ(ReceiveMessage(neighbour).View(), "to another group");
  socket.Send(&text);
  EXPECT_EQ(socket.OnSend(nullptr), 6);
  EXPECT_EQ(ReceiveMessage(socket).View(), "to all");

  EXPECT_EQ(CKYSocket::MCASTGroupDrop(claimed, claim, socket.GetPeer()), -1);
  EXPECT_EQ(CKYSocket::MCASTGroupAdd(claimed, CKYSocketAddress("::1"), CKYSocketAddress("ff02::1")),
            -10);
  EXPECT_EQ(socket.Close(), 0);
}

TEST(CreateTcpListenSocket, WithoutAHostServesIpv4AndRefusesATakenPort) {
  for (const int type : {SOCK_STREAM, SOCK_DGRAM}) {
    platform::AddressInfo info;
    const platform::Socket socket = CreateTcpListenSocket(nullptr, "0", &info, type);
    ASSERT_NE(socket, -1);
    EXPECT_EQ(info.type, type);
    EXPECT_EQ(info.family, platform::LocalAddress(socket)->family());
    EXPECT_EQ(CreateTcpListenSocket(nullptr, std::to_string(PortOf(socket)).c_str(), nullptr, type),
              -1);

    const platform::Socket client = platform::OpenSocket(AF_INET, type);
    platform::Connect(client, *platform::SocketAddress::FromLiteral("127.0.0.1", PortOf(socket)));
    platform::Send(client, "x", 1);
    EXPECT_EQ(platform::WaitFor(socket, platform::kReadable, kPatienceMs), platform::kReadable);
  }
  EXPECT_EQ(CreateTcpListenSocket(nullptr, "no port", nullptr, SOCK_STREAM), -1);
}

}  // namespace
}  // namespace zolcloud
