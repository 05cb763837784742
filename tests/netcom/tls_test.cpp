#include <gmock/gmock.h>
#include <openssl/ssl.h>

#include <csignal>
#include <cstdlib>
#include <future>
#include <memory>

#include "netcom/zol_socket.h"
#include "platform/readiness.h"
#include "platform/socket.h"
#include "support/child_process.h"
#include "support/scripted_server.h"
#include "tcp_fixture.h"

namespace zolcloud {
namespace {

using support::Connection;
using support::Identity;
using support::kPatienceMs;
using support::ScriptedServer;
using support::WaitUntil;

constexpr uint32_t kVerifyingClient = 3;

void StayOpen(Connection& peer) { peer.ReadToEnd(); }

class Tls : public TcpFixture {
 protected:
  TlsFiles Files(const Identity& identity) const {
    return {certs_.ca, identity.cert, identity.key};
  }

  NetComSession Client(uint16_t port) {
    NetComSession descriptor = Descriptor(port);
    descriptor.type_mask = NetComSession::kTls;
    descriptor.ssl_mask = kVerifyingClient;
    descriptor.client_files = Files(certs_.client);
    return descriptor;
  }

  const support::Certificates certs_;
};

TEST_F(Tls, ServerIsAcceptedOnlyWithAValidCertificateForItsName) {
  const TlsFiles good = Files(certs_.client);
  const struct {
    const char* what;
    Identity server;
    uint32_t mode;
    const char* host;
    TlsFiles files;
    int result;
  } cases[] = {
      {"by name", certs_.server, 3, "localhost", good, 0},
      {"by address", certs_.server, 3, "", good, 0},
      {"foreign authority", certs_.foreign, 3, "localhost", good, 2},
      {"wrong name", certs_.wrong_host, 3, "localhost", good, 2},
      {"wrong address", certs_.wrong_host, 3, "", good, 2},
      {"expired", certs_.expired, 3, "localhost", good, 2},
      {"incomplete files mean the system's trust", certs_.server, 3, "", {certs_.ca, "", ""}, 2},
      {"missing authority file", certs_.server, 3, "", {"missing", good.certificate, good.key}, 1},
      {"missing certificate", certs_.server, 3, "", {good.ca, "missing", good.key}, 1},
      {"another's key", certs_.server, 3, "", {good.ca, good.certificate, certs_.foreign.key}, 1},
      {"mode 1 checks and loads nothing", certs_.foreign, 1, "x", {"missing", "a", "b"}, 0},
  };
  for (const auto& row : cases) {
    ScriptedServer server(StayOpen, {row.server});
    recorder_ = boost::make_shared<TcpRecorder>();
    NetComSession descriptor = Client(server.port());
    descriptor.ssl_mask = row.mode;
    descriptor.host = row.host;
    descriptor.client_files = row.files;
    const uint32_t id = tcp_.CreateSession(std::move(descriptor));
    EXPECT_EQ(recorder_->AwaitResult(), row.result) << row.what;
    tcp_.DeleteSession(id);
  }
}

TEST_F(Tls, WithoutFilesTheSystemsAuthoritiesAreTrusted) {
  setenv("SSL_CERT_FILE", certs_.ca.c_str(), 1);
  ScriptedServer server(StayOpen, {certs_.server});
  NetComSession descriptor = Client(server.port());
  descriptor.client_files = {};
  tcp_.CreateSession(std::move(descriptor));
  EXPECT_EQ(recorder_->AwaitResult(), 0);
}

TEST_F(Tls, HangUpInTheHandshakeIsToldFromAProtocolError) {
  for (const auto& [reply, result] : {std::pair{"", 1}, {"HTTP/1.1 400 Bad Request\r\n\r\n", 2}}) {
    ScriptedServer server([reply = reply](Connection& peer) {
      peer.ReadSome();
      peer.Write(reply);
    });
    recorder_ = boost::make_shared<TcpRecorder>();
    const uint32_t id = tcp_.CreateSession(Client(server.port()));
    EXPECT_EQ(tcp_.SendData(id, "secret", 6), -1);
    EXPECT_EQ(recorder_->AwaitResult(), result);
    EXPECT_EQ(recorder_->disconnects, 0);
  }
}

TEST_F(Tls, SessionsThatConnectTogetherEachUseTheirOwnFiles) {
  ScriptedServer ours([](Connection& peer) { peer.Write(peer.ServerName()); },
                      {certs_.server, certs_.ca});
  ScriptedServer foreign(StayOpen, {certs_.foreign});
  const auto other = boost::make_shared<TcpRecorder>();
  NetComSession first = Client(ours.port()), second = Client(foreign.port());
  first.host = "localhost";
  second.listener = other;
  second.own_files = {certs_.foreign_ca, certs_.foreign.cert, certs_.foreign.key};
  fixtures::RunOn(*net_->base_loop(), [&] {
    tcp_.CreateSession(std::move(first));
    tcp_.CreateSession(std::move(second));
  });
  EXPECT_EQ(other->AwaitResult(), 0);
  ASSERT_TRUE(recorder_->AwaitDisconnect());
  EXPECT_EQ(recorder_->Stream(), "localhost");
}

TEST_F(Tls, BothFormsOfSendCarryALongStreamWhileTheLoopReads) {
  constexpr int kSlice = 128 << 10;
  const std::string bytes = SeededText(40 * kSlice, 1);
  const auto echo = [&](Connection& peer) {
    for (size_t left = bytes.size(); left > 0 && !peer.ended();) {
      const std::string piece = peer.ReadSome();
      peer.Write(piece);
      left -= piece.size();
    }
  };
  for (const bool queued : {true, false}) {
    ScriptedServer server(echo, {certs_.server});
    recorder_ = boost::make_shared<TcpRecorder>();
    const uint32_t id = tcp_.CreateSession(Client(server.port()));
    if (queued) Queue(id, bytes);
    ASSERT_EQ(recorder_->AwaitResult(), 0);
    for (size_t at = 0; !queued && at < bytes.size(); at += kSlice) {
      EXPECT_EQ(tcp_.SendData(id, bytes.data() + at, kSlice), kSlice);
    }
    ASSERT_TRUE(recorder_->AwaitDisconnect());
    EXPECT_TRUE(recorder_->Stream() == bytes) << queued;
  }
}

TEST_F(Tls, PacketHeldInsideTheTlsLayerIsDeliveredThoughTheSocketIsSilent) {
  // The large packet fills its buffer exactly, in the middle of the last record.
  const std::string large = LengthPrefixed::Packet(600000), small = LengthPrefixed::Packet(10);
  const auto write_and_fall_silent = [&](Connection& peer) {
    peer.Write(large + small);
    while (!peer.ended()) peer.ReadSome();
  };
  ScriptedServer server(write_and_fall_silent, {certs_.server});
  recorder_->mode = boost::make_shared<LengthPrefixed>();
  tcp_.CreateSession(Client(server.port()));
  ASSERT_TRUE(WaitUntil([&] { return recorder_->Pieces().size() == 2; }));
  EXPECT_TRUE(recorder_->Pieces() == (std::vector{large, small}));
}

TEST_F(Tls, WriteThatMeetsARenegotiationWaitsToReadAndThenGoesOn) {
  const std::shared_ptr<SSL_CTX> context(SSL_CTX_new(TLS_server_method()), SSL_CTX_free);
  SSL_CTX_set_max_proto_version(context.get(), TLS1_2_VERSION);
  SSL_CTX_use_certificate_file(context.get(), certs_.server.cert.c_str(), SSL_FILETYPE_PEM);
  SSL_CTX_use_PrivateKey_file(context.get(), certs_.server.key.c_str(), SSL_FILETYPE_PEM);
  std::atomic<bool> renegotiating{false}, may_answer{false};
  std::promise<std::string> received;
  ScriptedServer server([&](Connection& peer) {
    const std::shared_ptr<SSL> tls(SSL_new(context.get()), SSL_free);
    SSL_set_fd(tls.get(), peer.fd());
    SSL_accept(tls.get());
    SSL_renegotiate(tls.get());
    SSL_do_handshake(tls.get());
    renegotiating = peer.WaitReadable();  // the client's new hello
    EXPECT_TRUE(WaitUntil([&] { return may_answer.load(); }));
    char text[16];
    received.set_value(std::string(text, std::max(SSL_read(tls.get(), text, sizeof text), 0)));
  });
  const uint32_t id = tcp_.CreateSession(Client(server.port()));
  ASSERT_TRUE(WaitUntil([&] { return renegotiating.load(); }));

  // Paused, so that nothing but the write can take the handshake further.
  tcp_.SetRecvState(id, false);
  Queue(id, "hello");
  Settle();
  Settle();
  EXPECT_EQ(recorder_->disconnects, 0);
  may_answer = true;
  EXPECT_EQ(received.get_future().get(), "hello");
}

TEST_F(Tls, AdoptedSocketRunsTheServersSideOfTheHandshake) {
  const platform::Socket listener = CreateTcpListenSocket("127.0.0.1", "0", nullptr, SOCK_STREAM);
  const auto caller = boost::make_shared<TcpRecorder>();
  NetComSession client = Client(platform::LocalAddress(listener)->port());
  client.listener = caller;
  Queue(tcp_.CreateSession(std::move(client)), "hello");

  CZOLSocket::SetServerCertsPathName(nullptr, certs_.server.cert.c_str(),
                                     certs_.server.key.c_str());
  platform::WaitFor(listener, platform::kReadable, kPatienceMs);
  NetComSession server = Descriptor();
  server.fd = platform::Accept(listener);
  server.type_mask = NetComSession::kTls;
  server.ssl_mask = kTlsVerify;
  const uint32_t id = tcp_.CreateSession(std::move(server));
  EXPECT_EQ(recorder_->AwaitAccept(), id);
  EXPECT_EQ(caller->AwaitResult(), 0);
  EXPECT_TRUE(WaitUntil([&] { return recorder_->Stream() == "hello"; }));
}

TEST_F(Tls, BareSocketReadsHeldBytesAndRaisesNoSignalOnAClosedPeer) {
  const auto write_and_close = [](Connection& peer) {
    peer.Write("ab");
    peer.Read(1);
  };
  ScriptedServer server(write_and_close, {certs_.server});
  std::signal(SIGPIPE, SIG_DFL);
  CZOLSocket::SetClientCertsPathName(certs_.ca.c_str(), certs_.client.cert.c_str(),
                                     certs_.client.key.c_str());
  CZOLSocketTCP socket;
  socket.SetUseSsl(true);
  socket.SetSslMode(kVerifyingClient);
  ASSERT_EQ(socket.Open("127.0.0.1", server.port()), 0);
  ASSERT_EQ(socket.Connect(true), 0);
  EXPECT_EQ(socket.Write("early", 5), -1);
  ASSERT_EQ(socket.SslConnect(), 0);

  char letter = 0;
  EXPECT_EQ(socket.Recv(&letter, 1, kPatienceMs), 1);
  EXPECT_EQ(socket.Recv(&letter, 1, 0), 1);
  EXPECT_EQ(letter, 'b');
  EXPECT_TRUE(WaitUntil([&] { return socket.Write("x", 1) == -1; }));
  EXPECT_EQ(socket.Send("x", 1, kPatienceMs), -13);
  EXPECT_EQ(socket.Close(), 0);
}

TEST_F(Tls, DatagramSetUpShakesHandsWithOpenSslsServer) {
  // The server ends with its input, so that is a pipe which it holds open itself.
  const support::TempDir dir;
  const support::ChildProcess server(
      {"sh", "-c", R"(mkfifo "$0" && exec "$@" <>"$0")", dir.Path("input"), "openssl", "s_server",
       "-dtls", "-accept", "127.0.0.1:0", "-cert", certs_.server.cert, "-key", certs_.server.key});
  const std::string announcement = "ACCEPT 127.0.0.1:";
  ASSERT_TRUE(WaitUntil([&] { return server.Output().find(announcement) != std::string::npos; }))
      << server.Output();
  const std::string output = server.Output();

  CZOLSocket socket;
  socket.SetSocket(platform::OpenSocket(AF_INET, SOCK_DGRAM));
  socket.GetPeer() = "127.0.0.1";
  socket.GetPeer().SetPort(
      std::stoi(output.substr(output.find(announcement) + announcement.size())));
  socket.SetSslMode(kVerifyingClient);
  socket.SetTlsFiles(Files(certs_.client));
  EXPECT_EQ(socket.SslInitDgram(), 0) << server.Output();
}

TEST(PlainSocket, WritesInChunksAndTellsQuietFromClosed) {
  ScriptedServer server([](Connection& peer) { peer.Read(1280); });
  CZOLSocketTCP socket;
  EXPECT_EQ(socket.ConnectHost("127.0.0.1", support::ReservedPort().port(), true), -1);
  EXPECT_FALSE(socket.IsValid());
  // Where localhost is ::1 first, that address refuses and the next one serves.
  ASSERT_EQ(socket.ConnectHost("localhost", server.port(), true), 0);
  socket.EnableBlock(false);
  char buffer[5000] = {};
  EXPECT_EQ(socket.Read(buffer, sizeof buffer), 0);
  EXPECT_EQ(socket.Write(buffer, sizeof buffer), 1280);
  EXPECT_TRUE(WaitUntil([&] { return socket.Read(buffer, sizeof buffer) == -1; }));
}

}  // namespace
}  // namespace zolcloud
