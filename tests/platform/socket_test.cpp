#include "platform/socket.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <thread>

#include "platform/lookup.h"
#include "platform/readiness.h"
#include "support/reserved_port.h"
#include "support/wait.h"

namespace platform {
namespace {

using support::kPatienceMs;

SocketAddress Loopback(uint16_t port = 0) { return *SocketAddress::FromLiteral("127.0.0.1", port); }

TEST(PlatformSocket, WritingToAClosedPeerFailsWithoutASignal) {
  std::signal(SIGPIPE, SIG_DFL);
  const auto [ours, theirs] = *OpenSocketPair();
  CloseSocket(theirs);
  EXPECT_EQ(Send(ours, "x", 1), kIoFailed);
  EXPECT_EQ(SendWithoutWaiting(ours, "x", 1), kIoFailed);
}

TEST(PlatformSocket, IsCloseOnExecAndKeepsOffTheNumbersOfClosedStandardStreams) {
  const Socket listener = OpenSocket(AF_INET, SOCK_STREAM);
  ASSERT_TRUE(Bind(listener, Loopback()) && Listen(listener, 1));
  close(STDIN_FILENO);
  const Socket client = OpenSocket(AF_INET, SOCK_STREAM);
  ASSERT_EQ(Connect(client, *LocalAddress(listener)), ConnectResult::kConnected);
  const auto [first, second] = *OpenSocketPair();
  for (const Socket socket : {listener, client, Accept(listener), first, second}) {
    EXPECT_GT(socket, STDERR_FILENO);
    EXPECT_EQ(fcntl(socket, F_GETFD), FD_CLOEXEC);
  }
}

TEST(PlatformSocket, DatagramLongerThanTheBufferIsRefusedNotCut) {
  const Socket socket = OpenSocket(AF_INET, SOCK_DGRAM);
  ASSERT_TRUE(Bind(socket, Loopback()));
  const SocketAddress self = *LocalAddress(socket);
  ASSERT_EQ(SendTo(socket, "12345", 5, self), 5);
  ASSERT_EQ(SendTo(socket, "1234", 4, self), 4);

  char buffer[4];
  SocketAddress sender;
  EXPECT_EQ(ReceiveFrom(socket, buffer, sizeof buffer, &sender), kIoFailed);
  EXPECT_EQ(ReceiveFrom(socket, buffer, sizeof buffer, &sender), 4);
  EXPECT_EQ(sender.HostAndPort(), self.HostAndPort());
  ASSERT_TRUE(SetBlocking(socket, false));
  EXPECT_EQ(ReceiveFrom(socket, buffer, sizeof buffer, &sender), kIoWouldBlock);
}

TEST(Readiness, ReportsEachEntryWhateverItsDescriptorNumber) {
  rlimit limit;
  getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);
  const auto [low, peer] = *OpenSocketPair();
  const Socket high = fcntl(low, F_DUPFD, 1500);
  ASSERT_GE(high, 1500);

  std::vector<PollEntry> entries{{high, kReadable}, {high, kWritable}, {high + 1, kReadable}};
  EXPECT_EQ(Poll(entries, 0), 2);
  EXPECT_EQ(entries[0].ready, 0);
  EXPECT_EQ(entries[1].ready, kWritable);
  EXPECT_EQ(entries[2].ready, kInError);
  CloseSocket(peer);
  EXPECT_EQ(WaitFor(high, kReadable, kPatienceMs), kReadable);
}

TEST(Readiness, RefusedConnectIsWritableAndInError) {
  const support::ReservedPort closed;
  const Socket socket = OpenSocket(AF_INET, SOCK_STREAM);
  SetBlocking(socket, false);
  ASSERT_EQ(Connect(socket, Loopback(closed.port())), ConnectResult::kInProgress);
  EXPECT_EQ(WaitFor(socket, kWritable, kPatienceMs), kWritable | kInError);
  EXPECT_EQ(ErrorText(TakePendingError(socket)), "Connection refused");
  EXPECT_EQ(ErrorText(123456), "");
}

TEST(Readiness, TheHostsSignalsNeitherEndNorProlongAWait) {
  struct sigaction action {};
  action.sa_handler = [](int) {};
  sigaction(SIGUSR1, &action, nullptr);
  const Socket quiet = OpenSocketPair()->front();

  std::atomic<bool> done{false};
  std::thread pest([&, waiter = pthread_self()] {
    EXPECT_TRUE(support::WaitUntil([&] { return pthread_kill(waiter, SIGUSR1) != 0 || done; }));
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(WaitFor(quiet, kReadable, 200), 0);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
  done = true;
  pest.join();
}

TEST(SocketAddress, MapsIpv4IntoIpv6AndBack) {
  const SocketAddress v4 = *SocketAddress::FromLiteral("10.1.2.3", 80);
  const SocketAddress v6 = *SocketAddress::FromLiteral("fe80::1", 80);
  EXPECT_EQ(v4.Mapped().HostAndPort(), "[::ffff:10.1.2.3]:80");
  EXPECT_EQ(v4.Mapped().Unmapped().HostAndPort(), "10.1.2.3:80");
  EXPECT_EQ(v6.Mapped().Unmapped().HostAndPort(), "[fe80::1]:80");
  EXPECT_FALSE(SocketAddress::FromLiteral("localhost"));
}

TEST(Lookup, PassiveWithoutHostOffersIpv6First) {
  const auto endpoints = ResolvePassive(nullptr, "80", SOCK_DGRAM);
  ASSERT_EQ(endpoints.size(), 2u);
  EXPECT_EQ(endpoints[0].address.HostAndPort(), "[::]:80");
  EXPECT_EQ(endpoints[1].address.HostAndPort(), "0.0.0.0:80");
}

}  // namespace
}  // namespace platform
