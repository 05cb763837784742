#include "udp/udp_server.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>

#include "datagrams.h"
#include "loopback_socket.h"
#include "support/bytes.h"
#include "support/wait.h"

namespace zolcloud::udp {
namespace {

TEST(UdpServer, HandsOverWaitingDatagramsAsOneBatchWithoutTheEmptyAndTheOversized) {
  std::promise<MessageList> first_batch;
  Server server(1472, nullptr,
                [&](EventLoop*, MessageList& batch) { first_batch.set_value(batch); });
  platform::AddressInfo bound;
  ASSERT_TRUE(server.Listen(0, &bound));
  Server::RecvThread& receiver = *server.receivers().front();
  const uint16_t port = platform::LocalAddress(receiver.socket)->port();
  EXPECT_EQ(bound.family, platform::LocalAddress(receiver.socket)->family());

  const LoopbackSocket peer;
  for (const size_t size : {1, 1473, 0, 1472, 28}) peer.SendTo(port, support::SeededBytes(size, 1));
  ASSERT_TRUE(server.Start(receiver));

  auto arrived = first_batch.get_future();
  ASSERT_EQ(arrived.wait_for(support::kPatience), std::future_status::ready);
  std::vector<Bytes> contents;
  for (const MessagePtr& message : arrived.get()) {
    contents.push_back(Copy(message->Readable()));
    EXPECT_EQ(message->socket(), receiver.socket);
    EXPECT_EQ(message->sender().Unmapped().HostAndPort(), peer.text());
  }
  EXPECT_THAT(contents,
              testing::ElementsAre(support::SeededBytes(1, 1), support::SeededBytes(1472, 1),
                                   support::SeededBytes(28, 1)));

  EXPECT_TRUE(server.IsRunning());
  receiver.state = Server::RecvThread::kStopping;
  EXPECT_TRUE(support::WaitUntil([&] { return server.IsStopped(); }));
}

TEST(UdpServer, GoesOnReceivingAfterAnException) {
  std::atomic<int> batches{0};
  Server server(1472, nullptr, [&](EventLoop*, MessageList&) {
    if (++batches == 1) throw std::bad_alloc();
  });
  ASSERT_TRUE(server.Listen(0, nullptr));
  Server::RecvThread& receiver = *server.receivers().front();
  ASSERT_TRUE(server.Start(receiver));
  const LoopbackSocket peer;
  for (const int count : {1, 2}) {
    peer.SendTo(platform::LocalAddress(receiver.socket)->port(), Bytes(1));
    EXPECT_TRUE(support::WaitUntil([&] { return batches == count; }));
  }
}

TEST(UdpServer, RefusesAPortThatIsTaken) {
  Server server(1472, nullptr, nullptr);
  const LoopbackSocket occupant;
  testing::internal::CaptureStdout();
  EXPECT_FALSE(server.Listen(occupant.address().port(), nullptr));
  EXPECT_THAT(testing::internal::GetCapturedStdout(),
              testing::ContainsRegex("udp_server:[0-9]+ listen error\n"
                                     "udp_server:[0-9]+ t->Listen false!\n"));
  EXPECT_TRUE(server.receivers().empty());
}

}  // namespace
}  // namespace zolcloud::udp
