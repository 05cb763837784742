#include "netcom/tcp_manager.h"

#include <gmock/gmock.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <future>

#include "platform/socket.h"
#include "support/scripted_server.h"
#include "tcp_fixture.h"

namespace zolcloud {
namespace {

using support::Connection;
using support::ScriptedServer;
using support::WaitUntil;

constexpr size_t kMoreThanSocketsHold = 6 << 20;
constexpr size_t kMoreThanTheReceiverHolds = 512 << 10;

size_t OpenDescriptors() {
  const std::filesystem::directory_iterator entries("/proc/self/fd");
  return std::distance(begin(entries), end(entries));
}

void ResetOnClose(Connection& connection) {
  const linger at_once{1, 0};
  setsockopt(connection.fd(), SOL_SOCKET, SO_LINGER, &at_once, sizeof at_once);
}

class Tcp : public TcpFixture {
 protected:
  uint16_t Listen() { return tcp_.GetListenPort(tcp_.CreateListen(Descriptor())); }

  // A client of a new listening port, as client_; returns the id of our side.
  uint32_t Accept() {
    client_ = Connection::Dial(Listen());
    return recorder_->AwaitAccept();
  }

  std::future<int> SendInBackground(uint32_t id, const std::string& bytes) {
    return std::async(std::launch::async,
                      [this, id, &bytes] { return tcp_.SendData(id, bytes.data(), bytes.size()); });
  }

  std::unique_ptr<Connection> client_;
};

TEST_F(Tcp, ListenersAndSessionsShareOneCounterAndUnknownIdsAreRefused) {
  std::string peer;
  recorder_->on_accept = [&](IZolNetComSession& session) {
    peer = session.GetAddr() + ":" + std::to_string(session.GetPort());
  };
  EXPECT_EQ(Accept(), 0x04000002u);
  EXPECT_EQ(peer, platform::LocalAddress(client_->fd())->HostAndPort());
  EXPECT_EQ(tcp_.CreateListen(Descriptor()), 0x03000003u);
  EXPECT_EQ(net_->SetPreLen(0x04000002), 0);

  EXPECT_EQ(tcp_.GetListenPort(0x04000002), 0);
  EXPECT_EQ(tcp_.DeleteListen(0x04000002), -1);
  EXPECT_THAT((std::vector{tcp_.DeleteSession(0x03000001), tcp_.SendData(0x03000001, "x", 1),
                           Queue(0x03000001, "x"), tcp_.SetRecvState(0x03000001, true),
                           net_->SetPreLen(0x03000001)}),
              testing::Each(-1));
}

TEST_F(Tcp, DeletedListenerFreesItsPortAtOnceAndKeepsItsConnections) {
  const support::ReservedPort claim;
  const uint32_t first = tcp_.CreateListen(Descriptor(claim.port()));
  EXPECT_EQ(tcp_.CreateListen(Descriptor(claim.port())), 0u);
  client_ = Connection::Dial(claim.port());
  const uint32_t id = recorder_->AwaitAccept();

  // On the loop, so that none of its queued work can come between the steps.
  fixtures::RunOn(*net_->base_loop(), [&] {
    EXPECT_EQ(tcp_.DeleteListen(first), 0);
    EXPECT_EQ(Connection::Dial(claim.port()), nullptr);
    EXPECT_NE(tcp_.CreateListen(Descriptor(claim.port())), 0u);
  });
  const auto next = Connection::Dial(claim.port());
  EXPECT_NE(recorder_->AwaitAccept(), id);
  EXPECT_EQ(tcp_.SendData(id, "still here", 10), 10);
  EXPECT_EQ(client_->Read(10), "still here");
}

TEST_F(Tcp, AcceptWithoutDescriptorsPausesAndThenRecovers) {
  const uint16_t port = Listen();
  const platform::Socket client = platform::OpenSocket(AF_INET, SOCK_STREAM);
  // The sanitizer needs descriptors of its own the first time that it meets a type.
  const auto warm_up = Connection::Dial(port);
  recorder_->AwaitAccept();
  fixtures::RunOn(*net_->base_loop(), [&] { net_->base_loop()->RunAfter(0, [] {}); });
  Settle();
  testing::internal::CaptureStdout();
  rlimit usual;
  getrlimit(RLIMIT_NOFILE, &usual);
  const int lowest_free = dup(client);
  close(lowest_free);
  const rlimit exhausted{static_cast<rlim_t>(lowest_free), usual.rlim_max};

  const auto start = platform::MonotonicMillis();
  setrlimit(RLIMIT_NOFILE, &exhausted);
  platform::Connect(client, *platform::SocketAddress::FromLiteral("127.0.0.1", port));
  for (int i = 0; i < 50; ++i) Settle();
  setrlimit(RLIMIT_NOFILE, &usual);
  const auto elapsed = platform::MonotonicMillis() - start;

  EXPECT_NE(recorder_->AwaitAccept(), 0u);
  const std::string log = testing::internal::GetCapturedStdout();
  size_t failures = 0;
  for (size_t at = 0; (at = log.find("accept fail", at)) != std::string::npos; ++at) ++failures;
  EXPECT_GE(failures, 1u);
  EXPECT_LE(failures, 2 + elapsed / 250);
}

TEST_F(Tcp, RefusedConnectIsReportedOnceWhateverWasAskedMeanwhile) {
  const support::ReservedPort refusing;
  fixtures::RunOn(*net_->base_loop(), [&] {
    const uint32_t id = tcp_.CreateSession(Descriptor(refusing.port()));
    tcp_.SetRecvState(id, true);
    Queue(id, "early");
    EXPECT_EQ(tcp_.SendData(id, "x", 1), -13);
  });
  EXPECT_EQ(recorder_->AwaitResult(), -1);
  Settle();
  EXPECT_EQ(recorder_->disconnects, 0);
  EXPECT_EQ(net_->CreateTcpSession("", 80, "", recorder_), 0u);
}

TEST_F(Tcp, QueuedBuffersLeaveWholeAndInOrderWithoutHoldingTheLoop) {
  const std::string big = SeededText(kMoreThanSocketsHold, 1);
  std::promise<void> may_read;
  ScriptedServer server([&, allowed = may_read.get_future().share()](Connection& peer) {
    allowed.wait();
    peer.Write(peer.Read(big.size() + 10) == "first" + big + "last." ? "intact" : "damaged");
  });
  const uint32_t id = net_->CreateTcpSession("127.0.0.1", server.port(), "", recorder_);
  for (const std::string& bytes :
       {std::string("first"), big, std::string(), std::string("last.")}) {
    EXPECT_EQ(Queue(id, bytes), 0);
  }
  EXPECT_EQ(recorder_->AwaitResult(), 0);
  for (int i = 0; i < 3; ++i) Settle();
  may_read.set_value();
  ASSERT_TRUE(recorder_->AwaitDisconnect());
  EXPECT_EQ(recorder_->Stream(), "intact");
}

TEST_F(Tcp, PausedSessionKeepsTheBytesOfAClientThatHasGone) {
  const struct {
    const char* how;
    bool reset;
    bool we_write;
  } cases[] = {{"closed", false, false},
               {"reset", true, false},
               {"closed, and our writes fail", false, true}};
  const std::string bytes = SeededText(50000, 2);
  for (const auto& [how, reset, we_write] : cases) {
    SCOPED_TRACE(how);
    recorder_ = boost::make_shared<TcpRecorder>();
    recorder_->start_paused = true;
    const uint32_t id = Accept();
    client_->Write(bytes);
    ASSERT_TRUE(WaitUntil([&] { return !platform::HasUndeliveredBytes(client_->fd()); }));
    if (reset) ResetOnClose(*client_);
    client_.reset();
    if (we_write) {
      EXPECT_TRUE(WaitUntil([&] { return tcp_.SendData(id, "x", 1) == -13; }));
      Queue(id, "x");
    }
    Settle();
    Settle();
    EXPECT_EQ(recorder_->Stream().size() + recorder_->disconnects, 0u);

    tcp_.SetRecvState(id, true);
    ASSERT_TRUE(recorder_->AwaitDisconnect());
    EXPECT_TRUE(recorder_->Stream() == bytes);
    Settle();
    EXPECT_EQ(recorder_->disconnects, 1);
  }
}

TEST_F(Tcp, ReadingStopsAndResumesOnRequestAlsoFromInsideOnAccept) {
  recorder_->start_paused = true;
  recorder_->on_accept = [&](IZolNetComSession& session) {
    tcp_.SetRecvState(session.GetPortId(), true);
  };
  const uint32_t id = Accept();
  client_->Write("one");
  ASSERT_TRUE(WaitUntil([&] { return recorder_->Stream() == "one"; }));
  tcp_.SetRecvState(id, false);
  Settle();
  client_->Write("two");
  Settle();
  EXPECT_EQ(recorder_->Stream(), "one");
  tcp_.SetRecvState(id, true);
  EXPECT_TRUE(WaitUntil([&] { return recorder_->Stream() == "onetwo"; }));
}

// Where a listener writes a head in front of the bytes, and so sends them without a copy.
TEST_F(Tcp, LeavesTheRoomAskedForInFrontOfEachLaterChunk) {
  const uint32_t id = Accept();
  client_->Write("one");
  ASSERT_TRUE(WaitUntil([&] { return recorder_->Stream() == "one"; }));
  EXPECT_EQ(net_->SetPreLen(id, 64), 0);
  client_->Write("two");
  ASSERT_TRUE(WaitUntil([&] { return recorder_->Stream() == "onetwo"; }));
  EXPECT_THAT(recorder_->Rooms(), testing::ElementsAre(0, 64));
}

TEST_F(Tcp, BytesAlreadySentSurviveOurCloseWhileTheClientGoesOnWriting) {
  recorder_->start_paused = true;
  const uint32_t id = Accept();
  const size_t before = OpenDescriptors();
  const std::string bytes = SeededText(kMoreThanTheReceiverHolds, 3);
  client_->Write("never read");
  ASSERT_EQ(tcp_.SendData(id, bytes.data(), bytes.size()), static_cast<int>(bytes.size()));
  tcp_.DeleteSession(id);
  Settle();

  EXPECT_TRUE(client_->Write(std::string(kMoreThanSocketsHold, 'x')));
  EXPECT_TRUE(client_->ReadToEnd() == bytes);
  client_->Shutdown();
  EXPECT_TRUE(WaitUntil([&] { return OpenDescriptors() == before - 1; }));
}

// A stream that was cut upstream must not reach its reader as one that ended.
TEST_F(Tcp, ASessionWhoseStreamWasCutEndsWithAReset) {
  for (const bool cut : {false, true}) {
    SCOPED_TRACE(cut);
    const uint32_t id = Accept();
    ASSERT_EQ(tcp_.SendData(id, "abc", 3), 3);
    EXPECT_EQ(client_->Read(3), "abc");
    if (cut) {
      EXPECT_EQ(tcp_.SetAbortiveClose(id), 0);
    }
    tcp_.DeleteSession(id);
    char byte;
    const ssize_t result = recv(client_->fd(), &byte, 1, 0);
    const int error = errno;
    EXPECT_EQ(result, cut ? -1 : 0);
    EXPECT_EQ(error == ECONNRESET, cut);
  }
  EXPECT_EQ(tcp_.SetAbortiveClose(12345), -1);
}

TEST_F(Tcp, ClientThatNeverReadsDoesNotKeepADeletedSessionsSocket) {
  const uint32_t id = Accept();
  const size_t before = OpenDescriptors();
  const std::string bytes(kMoreThanTheReceiverHolds, 'x');
  tcp_.SendData(id, bytes.data(), bytes.size());
  tcp_.DeleteSession(id);
  fixtures::Advance(*net_->base_loop(), 30000);
  EXPECT_EQ(OpenDescriptors(), before - 1);
}

TEST_F(Tcp, StuckSendTimesOutAndHoldsUpNothingElse) {
  const uint32_t stuck = Accept();
  const auto deaf_client = std::move(client_);
  const std::string bytes(kMoreThanSocketsHold, 'x');
  auto sending = SendInBackground(stuck, bytes);
  ASSERT_TRUE(deaf_client->WaitReadable());

  EXPECT_EQ(tcp_.SendData(Accept(), "other", 5), 5);
  EXPECT_EQ(sending.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  platform::AdvanceClock(5001);
  EXPECT_EQ(sending.get(), -2);
}

TEST_F(Tcp, DeleteDuringASendClosesBehindItsLastByte) {
  recorder_->on_accept = [](IZolNetComSession& session) {
    platform::SetSendBufferSize(static_cast<NetComSession&>(session).fd, 65536);
  };
  const uint32_t id = Accept();
  const std::string bytes = SeededText(kMoreThanTheReceiverHolds, 4);
  auto sending = SendInBackground(id, bytes);
  ASSERT_TRUE(client_->WaitReadable());
  EXPECT_EQ(tcp_.DeleteSession(id), 0);
  Settle();
  EXPECT_TRUE(client_->ReadToEnd() == bytes);
  EXPECT_TRUE(client_->ended());
  EXPECT_EQ(sending.get(), static_cast<int>(bytes.size()));
}

TEST_F(Tcp, FramedSessionDeliversPacketsAndEndsOnAnOversizedOne) {
  recorder_->mode = boost::make_shared<LengthPrefixed>();
  Accept();
  const std::string a = LengthPrefixed::Packet(10), b = LengthPrefixed::Packet(7),
                    c = LengthPrefixed::Packet(20);
  client_->Write(a + b + c.substr(0, 6));
  ASSERT_TRUE(WaitUntil([&] { return recorder_->Pieces().size() == 2; }));
  client_->Write(c.substr(6) + LengthPrefixed::Head((16 << 20) + 1));
  ASSERT_TRUE(recorder_->AwaitDisconnect());
  EXPECT_THAT(recorder_->Pieces(), testing::ElementsAre(a, b, c));
}

TEST_F(Tcp, DeleteFromInsideOnDataEndsTheCallbacks) {
  recorder_->mode = boost::make_shared<LengthPrefixed>();
  recorder_->on_data = [&](IZolNetComSession& session) { tcp_.DeleteSession(session.GetPortId()); };
  Accept();
  client_->Write(LengthPrefixed::Packet(10) + LengthPrefixed::Packet(10));
  client_->ReadToEnd();
  EXPECT_TRUE(client_->ended());
  EXPECT_EQ(recorder_->Pieces().size(), 1u);
  EXPECT_EQ(recorder_->disconnects, 0);
}

TEST_F(Tcp, ACallbackThatThrowsEndsItsConnectionAndNothingElse) {
  recorder_->on_accept = [first = true](IZolNetComSession&) mutable {
    if (std::exchange(first, false)) throw std::bad_alloc();
  };
  recorder_->on_data = [](IZolNetComSession&) { throw std::bad_alloc(); };
  const uint16_t port = Listen();
  const auto unlucky = Connection::Dial(port);
  ASSERT_TRUE(recorder_->AwaitDisconnect());

  client_ = Connection::Dial(port);
  recorder_->AwaitAccept();
  client_->Write("lost");
  EXPECT_TRUE(WaitUntil([&] { return recorder_->disconnects == 2; }));
}

TEST_F(Tcp, ListenerReleasedInMidStreamIsNotKeptAndItsSocketIsClosedWithThePeers) {
  const uint32_t id = Accept();
  const size_t before = OpenDescriptors();
  auto writing = std::async(std::launch::async,
                            [&] { return client_->Write(std::string(kMoreThanSocketsHold, 'x')); });
  ASSERT_TRUE(WaitUntil([&] { return !recorder_->Pieces().empty(); }));
  const boost::weak_ptr<TcpRecorder> released = recorder_;
  recorder_.reset();
  EXPECT_TRUE(writing.get());
  EXPECT_TRUE(WaitUntil([&] { return released.expired(); }));
  client_.reset();
  EXPECT_TRUE(WaitUntil([&] { return OpenDescriptors() == before - 2; }));
  EXPECT_TRUE(WaitUntil([&] { return net_->SetPreLen(id) == -1; }));
}

// Nobody would ever delete such a session, so it closes and leaves the manager by itself.
TEST_F(Tcp, SessionWithNobodyToServeItClosesAndLeavesItsManager) {
  struct Nobody : ZolNetComListener {
    boost::shared_ptr<ZolNetComListener> OnAccept(IZolNetComSession* session) override {
      accepted = session->GetPortId();
      return nullptr;
    }
    std::atomic<uint32_t> accepted{0};
  };
  const auto nobody = boost::make_shared<Nobody>();
  NetComSession listening = Descriptor();
  listening.listener = nobody;
  client_ = Connection::Dial(tcp_.GetListenPort(tcp_.CreateListen(std::move(listening))));
  client_->Write("anyone?");
  EXPECT_EQ(client_->ReadToEnd(), "");
  EXPECT_TRUE(client_->ended());
  ASSERT_NE(nobody->accepted, 0u);
  EXPECT_EQ(net_->SetPreLen(nobody->accepted), -1);

  // An outgoing one whose listener is gone before the connect has come through.
  const uint16_t port = Listen();
  uint32_t outgoing = 0;
  fixtures::RunOn(*net_->base_loop(), [&] {
    NetComSession descriptor = Descriptor(port);
    descriptor.listener = boost::make_shared<TcpRecorder>();
    outgoing = tcp_.CreateSession(std::move(descriptor));
  });
  ASSERT_NE(outgoing, 0u);
  recorder_->AwaitAccept();
  EXPECT_TRUE(recorder_->AwaitDisconnect());
  EXPECT_EQ(net_->SetPreLen(outgoing), -1);
}

TEST_F(Tcp, SendsPausesAndDeletesMayRaceWithTheLoop) {
  const uint16_t port = Listen();
  const size_t before = OpenDescriptors();
  for (int round = 0; round < 40; ++round) {
    client_ = Connection::Dial(port);
    const uint32_t id = recorder_->AwaitAccept();
    auto sending = std::async(std::launch::async, [&] {
      size_t sent = 0;
      while (tcp_.SendData(id, "down", 4) == 4) tcp_.SetRecvState(id, (sent += 4) % 8);
      return sent;
    });
    client_->Write("up");
    const std::string first = client_->Read(4 * round);
    tcp_.DeleteSession(id);
    const size_t received = first.size() + client_->ReadToEnd().size();
    EXPECT_EQ(received, sending.get());
  }
  client_.reset();
  EXPECT_TRUE(WaitUntil([&] { return OpenDescriptors() == before; }));
}

TEST(NetworkFacade, CallsBackOnItsOwnThreadAndLeavesNothingBehind) {
  const size_t before = OpenDescriptors();
  for (int cycle = 0; cycle < 3; ++cycle) {
    const ZolNetCom net;
    EXPECT_EQ(ZolNetCom().impl(), net.impl());
    const auto recorder = boost::make_shared<TcpRecorder>();
    recorder->on_accept = [&](IZolNetComSession&) { EXPECT_TRUE(net->IsCurrentThread()); };
    const uint32_t listen_id = net->tcp_manager().CreateListen({net->GetNextLoop(), recorder});
    EXPECT_EQ(listen_id, 0x03000001u);
    const uint16_t port = net->tcp_manager().GetListenPort(listen_id);
    const auto client = Connection::Dial(port);
    const uint32_t id = recorder->AwaitAccept();

    if (cycle == 0) {
      net->Stop();
      EXPECT_EQ(net->tcp_manager().DeleteSession(id), 0);
      EXPECT_NE(net->CreateTcpSession("127.0.0.1", port, "", recorder), 0u);
    }
    ZolNetCom::ZolNetComImpl::DeleteInstance();
    client->ReadToEnd();
    EXPECT_TRUE(client->ended());
    EXPECT_EQ(recorder->disconnects, 0);
    EXPECT_EQ(recorder->result, TcpRecorder::kNoResult);
  }
  EXPECT_EQ(OpenDescriptors(), before);
}

}  // namespace
}  // namespace zolcloud
