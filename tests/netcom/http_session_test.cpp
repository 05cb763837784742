#include "netcom/http/http_session.h"

#include "protocol_session_fixture.h"
#include "support/bytes.h"
#include "support/child_process.h"

namespace zolcloud {
namespace {

using namespace std::string_literals;
using support::Connection;
using support::HttpResponse;
using support::ReadHttpRequest;

class HttpSessionTest : public ProtocolSessionTest {
 protected:
  // Connects to the scripted server and returns the server's end.
  Connection& Connect(uint32_t options = NetComSession::kKeepAlive) {
    NetComSession descriptor(net_->base_loop(), user_);
    descriptor.address = "127.0.0.1";
    descriptor.port = server_.port();
    descriptor.option_mask = options;
    id_ = http_.CreateSession(descriptor);
    EXPECT_EQ(user_->Next(), "result 0");
    return *peers_.Next();
  }

  int Get(const char* url, const std::string& body = "") {
    http_.SetHead(id_, url, nullptr, nullptr, nullptr);
    return http_.SendData(id_, body.data(), body.size());
  }

  HttpManager& http_ = net_->http_manager();
  uint32_t id_ = 0;
};

TEST_F(HttpSessionTest, DownloadsFromPythonsServer) {
  const support::TempDir files;
  const auto bytes = support::SeededBytes(300000, 1);
  const std::string content(bytes.begin(), bytes.end());
  files.Write("file", content);
  const support::ReservedPort port;
  support::ChildProcess python({"python3", "-m", "http.server", "--bind", "127.0.0.1",
                                "--directory", files.path(), std::to_string(port.port())});
  ASSERT_TRUE(support::WaitUntil([&] { return Connection::Dial(port.port()) != nullptr; }))
      << python.Output();

  id_ = net_->CreateHttpSession("127.0.0.1", port.port(), "", user_);
  EXPECT_EQ(id_, 0x06000001u);
  ASSERT_EQ(user_->Next(), "result 0");
  Get("/file");
  EXPECT_TRUE(user_->Next() == "200 " + content);
  EXPECT_EQ(user_->Next(), "closed 200");

  id_ = net_->CreateHttpSession("127.0.0.1", port.port(), "", user_);
  ASSERT_EQ(user_->Next(), "result 0");
  Get("/absent");
  EXPECT_EQ(user_->Next(), "closed 404");
}

TEST_F(HttpSessionTest, WritesExactRequestsAndReturnsTheFirstCookie) {
  id_ = net_->CreateHttpSession("127.0.0.1", server_.port(), "tls.name", user_);
  ASSERT_EQ(user_->Next(), "result 0");
  Connection& peer = *peers_.Next();
  const auto expect_request = [&](const std::string& body, const std::string& request) {
    EXPECT_EQ(http_.SendData(id_, body.data(), body.size()), static_cast<int>(request.size()));
    EXPECT_EQ(peer.Read(request.size()), request);
  };

  http_.SetHead(id_, "/a", "text/x", nullptr, "");
  expect_request("",
                 "GET /a HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: keep-alive\r\n"
                 "Pragma: no-cache\r\nCache-Control: no-store\r\nContent-Type: text/x\r\n\r\n");
  for (const char* cookie : {"Set-Cookie: id=1\r\n", "Set-Cookie: id=2\r\n"}) {
    peer.Write(HttpResponse(201, "", cookie));
    EXPECT_EQ(user_->Next(), "201 (no body)");
  }

  http_.SetHead(id_, "/b", nullptr, "h", "X: y");
  expect_request("a\0b"s,
                 "GET /b HTTP/1.1\r\nHost: h\r\nConnection: keep-alive\r\nCookie: id=1\r\n"
                 "Pragma: no-cache\r\nCache-Control: no-store\r\nContent-Type: text/x\r\n"
                 "Content-Length: 3\r\nX: y\r\n\r\na\0b"s);

  http_.SetHead(id_, "/c", nullptr, "::1", nullptr);
  expect_request("", "GET /c HTTP/1.1\r\nHost: [::1]:" + std::to_string(server_.port()) +
                         "\r\nConnection: keep-alive\r\nCookie: id=1\r\nPragma: no-cache\r\n"
                         "Cache-Control: no-store\r\nContent-Type: text/x\r\nX: y\r\n\r\n");
}

TEST(HttpHostValue, BracketsAnIPv6AddressAndAddsThePortUnlessItIsTheSchemesOwn) {
  const struct {
    const char* host;
    uint16_t port;
    bool tls;
    const char* value;
  } cases[] = {
      {"::1", 80, false, "[::1]"},
      {"::1", 443, true, "[::1]"},
      {"::1", 443, false, "[::1]:443"},
      {"2001:db8::7", 8099, false, "[2001:db8::7]:8099"},
      {"[::1]:8080", 8080, false, "[::1]:8080"},
      {"127.0.0.1", 8099, false, "127.0.0.1"},
      {"entrance.example", 8099, false, "entrance.example"},
  };
  for (const auto& c : cases) EXPECT_EQ(HttpHostValue(c.host, c.port, c.tls), c.value) << c.host;
}

TEST_F(HttpSessionTest, DeliversAReplyOnceWhereverItIsCut) {
  Connection& peer = Connect();
  for (const std::string& reply :
       {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nhe\r\n3\r\nllo\r\n0\r\n\r\n"s,
        HttpResponse(200, "hello")}) {
    for (size_t cut = 1; cut < reply.size(); ++cut) {
      for (const std::string& piece : {reply.substr(0, cut), reply.substr(cut)}) {
        peer.Write(piece);
        Settle();
      }
      ASSERT_EQ(user_->Next(), "200 hello") << cut;
    }
  }
  EXPECT_TRUE(user_->empty());
}

TEST_F(HttpSessionTest, CodesBodiesInBase64WhenAsked) {
  Connection& peer = Connect(NetComSession::kBase64Body);
  Get("/", "ab");
  const auto request = ReadHttpRequest(peer).value();
  EXPECT_THAT(request.head, testing::HasSubstr("Connection: close\r\n"));
  EXPECT_EQ(request.body, "YWI=");
  peer.Write(HttpResponse(200, "YQBi\n"));
  EXPECT_EQ(user_->Next(), "200 a\0b"s);
}

TEST_F(HttpSessionTest, RefusesRequestsWithoutAHeadOrWithLineBreaksInIt) {
  Connection& peer = Connect();
  EXPECT_EQ(http_.SendData(id_, nullptr, 0), -1);
  for (size_t bad = 0; bad < 4; ++bad) {
    const char* head[] = {"/", "t", "h", "X: y"};
    head[bad] = bad % 2 ? "a\rb" : "a\nb";
    http_.SetHead(id_, head[0], head[1], head[2], head[3]);
    EXPECT_EQ(http_.SendData(id_, nullptr, 0), -1) << bad;
  }
  http_.SetHead(id_, "/clean", "t", "h", "");
  http_.SendData(id_, nullptr, 0);
  EXPECT_EQ(ReadHttpRequest(peer).value().target, "/clean");
}

TEST_F(HttpSessionTest, EndsOnceOnAReplyThatItCannotDeliver) {
  const std::pair<std::string, const char*> cases[] = {
      {HttpResponse(302, "moved"), "closed 302"},
      {"HTTP/1.1 200\r\n\r\n", "closed -1"},
      {std::string(70000, 'x'), "closed 0"},
      {"HTTP/1.1 200 OK\r\nContent-Length: 99999999\r\n\r\n", "closed 0"},
  };
  for (const auto& [reply, report] : cases) {
    Connection& peer = Connect();
    peer.Write(reply);
    EXPECT_EQ(user_->Next(), report);
    EXPECT_EQ(Get("/"), -1);
    EXPECT_EQ(peer.ReadToEnd(), "");
    EXPECT_TRUE(peer.ended());
  }

  Connection& peer = Connect();
  peer.Write("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhalf");
  peer.Shutdown();
  EXPECT_EQ(user_->Next(), "closed 0");
  Settle();
  EXPECT_TRUE(user_->empty());
}

TEST_F(HttpSessionTest, ReportsAConnectThatFailsOrTakesTenSeconds) {
  const support::ReservedPort closed;
  for (const char* address : {"127.0.0.1", ""}) {
    EXPECT_NE(net_->CreateHttpSession(address, closed.port(), "", user_), 0u);
    EXPECT_EQ(user_->Next(), "result -1");
  }

  Connect();  // which the time limit must leave alone
  const uint64_t start = platform::MonotonicMillis();
  id_ = net_->CreateHttpsSession("127.0.0.1", server_.port(), "", user_, "", "", "", kTlsClient);
  peers_.Next();  // and never answers the handshake
  EXPECT_EQ(Get("/"), -1);
  ExpectReportAfter(start, 10000, "result -1");
  EXPECT_TRUE(user_->empty());
}

TEST_F(HttpSessionTest, SpeaksTlsWithItsOwnFilesModeAndServerName) {
  const support::Certificates certs;
  const struct {
    support::ServerOptions server;
    uint32_t mode;
    bool connects;
  } cases[] = {
      {{certs.server, certs.ca}, 3, true}, {{certs.foreign}, 3, false}, {{certs.foreign}, 1, true}};
  for (const auto& c : cases) {
    const support::ScriptedServer server(
        [](Connection& peer) {
          if (ReadHttpRequest(peer)) peer.Write(HttpResponse(200, peer.ServerName()));
        },
        c.server);
    id_ = net_->CreateHttpsSession("127.0.0.1", server.port(), "localhost", user_, certs.ca,
                                   certs.client.cert, certs.client.key, c.mode);
    ASSERT_EQ(user_->Next(), c.connects ? "result 0" : "result -1");
    if (!c.connects) continue;
    Get("/");
    EXPECT_EQ(user_->Next(), "200 localhost");
    EXPECT_EQ(user_->Next(), "closed 200");
  }
}

TEST_F(HttpSessionTest, ADeletedSessionIsClosedSilentAndUnknown) {
  Connection& peer = Connect();
  EXPECT_EQ(http_.DeleteSession(id_), 0);
  peer.Write(HttpResponse(200, "late"));
  peer.ReadToEnd();
  EXPECT_TRUE(peer.ended());
  Settle();
  EXPECT_TRUE(user_->empty());
  EXPECT_EQ(http_.SetHead(id_, "/", nullptr, nullptr, nullptr), -1);
  EXPECT_EQ(http_.SendData(id_, nullptr, 0), -1);
  EXPECT_EQ(http_.DeleteSession(id_), -1);
}

// The loop may report before the creator has the port id, and while another thread deletes.
TEST_F(HttpSessionTest, AUserMaySendFromItsResultAndBeFreedAtAnyTime) {
  struct Eager : SessionUser {
    void OnResult(IZolNetComSession* session, int) override {
      HttpManager& http = ZolNetCom()->http_manager();
      http.SetHead(session->GetPortId(), "/", nullptr, nullptr, nullptr);
      http.SendData(session->GetPortId(), nullptr, 0);
    }
  };
  const support::ScriptedServer server([](Connection& peer) {
    while (ReadHttpRequest(peer)) peer.Write(HttpResponse(200, "hi"));
  });
  for (int round = 0; round < 200; ++round) {
    const auto user = boost::make_shared<Eager>();
    const uint32_t id = net_->CreateHttpSession("127.0.0.1", server.port(), "", user);
    if (round % 4 == 0) {
      ASSERT_EQ(user->Next(), "200 hi");
    }
    ASSERT_EQ(http_.DeleteSession(id), 0);
  }
}

}  // namespace
}  // namespace zolcloud
