#include "netcom/http/http_packet.h"

#include <gmock/gmock.h>

#include "netcom/http/http_response_reader.h"

namespace zolcloud {
namespace {

using Result = HttpResponseReader::Result;

HttpHead HeadWith(const std::string& lines) {
  HttpPacket packet;
  EXPECT_GT(packet.ParseResponse("HTTP/1.1 200 OK\r\n" + lines + "\r\n\r\n"), 0u);
  return packet.head();
}

TEST(HttpPacket, ReadsStartLines) {
  const struct {
    bool request;
    std::string line;
    int status;
    std::string fields;  // method|url|version|reason
  } cases[] = {
      {false, "HTTP/1.1 200 OK", 200, "||HTTP/1.1|OK"},
      {false, "RTSP/1.0   404  Not Found", 404, "||RTSP/1.0|Not Found"},
      {false, "HTTP/1.1 204 ", 204, "||HTTP/1.1|"},
      {false, "HTTP/1.1 200", -1, "||HTTP/1.1|"},
      {false, "HTTP/1.1 fine OK", -1, "||HTTP/1.1|"},
      {false, "", -1, "|||"},
      {true, "POST  /a?b  HTTP/1.0", 200, "POST|/a?b|HTTP/1.0|"},
      {true, "GET /a", -1, "GET|||"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    HttpPacket packet;
    const auto parse = [&](const std::string& bytes) {
      return c.request ? packet.ParseRequest(bytes) : packet.ParseResponse(bytes);
    };
    EXPECT_EQ(parse(c.line + "\r\n\r"), 0u);
    EXPECT_EQ(parse(c.line + "\r\n\r\nbody"), c.line.size() + 4);
    EXPECT_EQ(parse("HTTP/1.1 500 Again\r\n\r\n"), 0u);
    const HttpHead& head = packet.head();
    EXPECT_EQ(head.status_code, c.status);
    EXPECT_EQ(head.method + "|" + head.url + "|" + head.version + "|" + head.reason_phrase,
              c.fields);
  }
}

TEST(HttpPacket, ReadsTextHeadersInAnyLetterCase) {
  HttpPacket packet;
  packet.ParseRequest(
      "GET / HTTP/1.1\r\nhost:   a\r\nLOCATION: b\r\nAuthorization: c\r\nWWW-Authenticate: d\r\n"
      "  Accept: e\r\nTransport: f\r\nRange: g\r\nSet-Cookie: h\r\nContent-Type: i\r\n"
      "MIME-Version: j\r\nCache-Control: k\r\nUser-Agent: l\r\nHost:unspaced\r\nX-Host: x\r\n\r\n");
  const IZolNetComHttpHeadParse& face = packet;
  EXPECT_EQ(std::string(face.GetHost()) + face.GetLocation() + face.GetAuthorization() +
                face.GetWWWAuthenticate() + face.GetAccept() + face.GetTransport() +
                face.GetRange() + face.GetSetCookie() + face.GetContentType() +
                face.GetMimeVersion() + face.GetCacheControl() + packet.head().user_agent,
            "abcdefghijkl");

  EXPECT_EQ(face.FindCookie("h"), nullptr);
  packet.ParseCookie("Set-Cookie: id=7; path=/");
  EXPECT_STREQ(face.FindCookie("path"), "path=/");

  packet.Reset();
  EXPECT_STREQ(face.GetHost(), "");
  EXPECT_EQ(face.FindCookie("path"), nullptr);
  EXPECT_STREQ(face.GetCacheControl(), "k");
}

TEST(HttpPacket, ReadsFlagsAndNumbers) {
  EXPECT_TRUE(HeadWith("Connection: keep-alive").keep_alive);
  EXPECT_FALSE(HeadWith("Connection: Keep-Alive").keep_alive);
  EXPECT_EQ(HeadWith("content-length:12").content_length, 12u);
  EXPECT_EQ(HeadWith("Transfer-Encoding: chunked\r\nContent-Length: 5").content_length, 0u);
  EXPECT_EQ(HeadWith("Content-Length: 5\r\nTransfer-Encoding: chunked").content_length, 0u);
  EXPECT_EQ(HeadWith("CSeq: 9").cseq, 9);
  for (const auto& [value, timeout] : std::map<std::string, int>{
           {"abc", 60}, {"abc;timeout=10", 20}, {"abc;timeout=90", 90}, {"abc;other=90", 60}}) {
    const HttpHead head = HeadWith("Session: " + value);
    EXPECT_EQ(head.session_id, "abc");
    EXPECT_EQ(head.session_timeout, timeout) << value;
  }
}

TEST(HttpPacket, WritesEveryHeaderInItsPlace) {
  HttpPacket packet;
  HttpHead& head = packet.head();
  std::string out;
  EXPECT_EQ(packet.BuildResponse(out, 5), -1) << "there is no version yet";

  head.version = "RTSP/1.0";
  head.status_code = 299;
  char value = 'a';
  for (std::string* field :
       {&head.host, &head.location, &head.authorization, &head.www_authenticate,
        &head.www_authenticate2, &head.accept, &head.transport, &head.range, &head.cookie,
        &head.content_type, &head.session_id, &head.user_agent, &head.cache_control}) {
    *field = value++;
  }
  head.extra_line = "X-Last: z";
  head.session_timeout = 30;
  ASSERT_EQ(packet.BuildResponse(out, "hello"), 0);
  EXPECT_EQ(out,
            "RTSP/1.0 400 Bad Request\r\nHost: a\r\nConnection: close\r\nLocation: b\r\n"
            "Authorization: c\r\nWWW-Authenticate: d\r\nWWW-Authenticate: e\r\nAccpet: f\r\n"
            "Transport: g\r\nRange: h\r\nCookie: i\r\nPragma: no-cache\r\n"
            "Cache-Control: no-store\r\nContent-Type: j\r\nSession: k; timeout = 30\r\n"
            "Content-Length: 5\r\nUser-Agent: l\r\nCache-Control: m\r\nX-Last: z\r\n"
            "Accpet: f\r\n\r\n");
  EXPECT_EQ(packet.GetStatusCode(), 400);

  head = {};
  head.method = "PUT";
  head.url = "/x";
  head.version = "HTTP/1.0";
  head.session_id = std::string(300, 's');
  head.keep_alive = head.chunked = head.cache_allowed = true;
  out.clear();
  ASSERT_EQ(packet.BuildRequest(out, "hello"), 0);
  EXPECT_EQ(out, "PUT /x HTTP/1.1\r\nConnection: keep-alive\r\nSession: " + std::string(244, 's') +
                     "\r\nTransfer-Encoding: chunked\r\n\r\n");
}

TEST(HttpPacket, TakesWholeChunksAndLeavesTheLastLineEnd) {
  HttpPacket packet;
  packet.head().chunked = true;
  std::string body;
  EXPECT_EQ(packet.ReadBody("5\r\nhello\r", body), 0);
  EXPECT_EQ(packet.ReadBody("5\r\nhello\r\n0\r\n\r\n", body), 13);
  EXPECT_EQ(body, "hello");
  EXPECT_FALSE(packet.IsChunked());
}

TEST(HttpResponseReader, ReadsSuccessiveResponsesInPiecesOfAnySize) {
  using namespace std::string_literals;
  const std::string body = "a\0\r\n\r\n0\r\nbc"s;
  const std::string responses[] = {
      "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nA;x=y\r\n" + body.substr(0, 10) +
          "\r\n01\r\nc\r\n0\r\n\r\n",
      "HTTP/1.1 200 OK\r\nContent-Length: 11\r\n\r\n" + body};
  for (size_t piece = 1; piece <= responses[0].size(); ++piece) {
    HttpResponseReader reader;
    std::vector<std::string> bodies;
    for (const std::string& response : responses) {
      for (size_t at = 0; at < response.size(); at += piece) {
        if (reader.Feed(response.substr(at, piece)) == Result::kIncomplete) continue;
        bodies.push_back(reader.body());
        reader.Reset();
      }
    }
    EXPECT_THAT(bodies, testing::ElementsAre(body, body)) << piece;
  }
}

TEST(HttpResponseReader, RefusesWhatCannotBeBufferedOrCompleted) {
  const std::string ok = "HTTP/1.1 200 OK\r\n";
  const std::string chunked = ok + "Transfer-Encoding: chunked\r\n\r\n";
  const auto header_of = [&](size_t size) {
    return ok + std::string(size - ok.size() - 4, 'x') + "\r\n\r\n";
  };
  const struct {
    std::string bytes;
    Result result;
  } cases[] = {
      {header_of(65536), Result::kComplete},
      {header_of(65537), Result::kHeaderTooLarge},
      {ok + "Content-Length: 16777216\r\n\r\n", Result::kIncomplete},
      {ok + "Content-Length: 16777217\r\n\r\n", Result::kBodyRefused},
      {ok + "Content-Length: 4294967297\r\n\r\nx", Result::kBodyRefused},
      {chunked + "1000000\r\n", Result::kIncomplete},
      {chunked + "1\r\nx\r\n1000000\r\n", Result::kBodyRefused},
      {chunked + "fffffffe\r\nxx", Result::kBodyRefused},
      {chunked + "100000000\r\n\r\n", Result::kBodyRefused},
      {chunked + "-1\r\n", Result::kBodyRefused},
      {chunked + "\r\n", Result::kBodyRefused},
      {chunked + std::string(70000, '0'), Result::kBodyRefused},
      {chunked + std::string(70000, '0') + "\r\n", Result::kBodyRefused},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(HttpResponseReader().Feed(c.bytes), c.result) << c.bytes.substr(0, 80);
  }
}

}  // namespace
}  // namespace zolcloud
