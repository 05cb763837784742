#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "netcom/http/http_head_parse.h"

namespace zolcloud {

// The start line and the header values of one message.
struct HttpHead {
  int status_code = 0;
  std::string reason_phrase;
  std::string method;
  std::string version;
  std::string url;

  std::string host;
  std::string location;
  std::string authorization;
  std::string www_authenticate;
  std::string www_authenticate2;  // only ever written
  std::string user_agent;
  std::string accept;
  std::string transport;
  std::string range;
  std::string cache_control;
  std::string content_type;
  std::string mime_version;
  std::string cookie;      // read from "Set-Cookie", written as "Cookie"
  std::string extra_line;  // written last, as it stands
  std::string session_id;
  uint16_t session_timeout = 0;  // seconds
  uint16_t cseq = 0;
  uint32_t content_length = 0;
  bool keep_alive = false;
  bool chunked = false;
  bool cache_allowed = false;
};

// One HTTP/1.1 request or response: parses a header block into its head, builds one from it, and
// reads the body. It knows a few RTSP headers too, but no folded lines and no trailers.
class HttpPacket : public IZolNetComHttpHeadParse {
 public:
  static constexpr int kUnreadable = -1;  // the status code after a bad start line
  static constexpr uint32_t kMaxBodySize = 16 << 20;

  HttpHead& head() { return head_; }
  const HttpHead& head() const { return head_; }

  int GetStatusCode() const override { return head_.status_code; }
  bool IsChunked() const override { return head_.chunked; }
  bool IsKeepAlive() const override { return head_.keep_alive; }
  bool IsCacheAllowed() const override { return head_.cache_allowed; }
  const char* GetVersion() const override { return head_.version.c_str(); }
  const char* GetLocation() const override { return head_.location.c_str(); }
  const char* GetAuthorization() const override { return head_.authorization.c_str(); }
  const char* GetWWWAuthenticate() const override { return head_.www_authenticate.c_str(); }
  const char* GetWWWAuthenticate2() const override { return head_.www_authenticate2.c_str(); }
  const char* GetAccept() const override { return head_.accept.c_str(); }
  const char* GetSetCookie() const override { return head_.cookie.c_str(); }
  const char* GetHost() const override { return head_.host.c_str(); }
  const char* GetContentType() const override { return head_.content_type.c_str(); }
  const char* GetMimeVersion() const override { return head_.mime_version.c_str(); }
  const char* GetMethod() const override { return head_.method.c_str(); }
  const char* GetUrl() const override { return head_.url.c_str(); }
  const char* GetTransport() const override { return head_.transport.c_str(); }
  const char* GetRange() const override { return head_.range.c_str(); }
  const char* GetCacheControl() const override { return head_.cache_control.c_str(); }
  const char* FindCookie(const char* text) const override;

  // Append the header block for this body, but not the body. -1, and nothing appended, without a
  // version or when a value holds CR or LF.
  int BuildRequest(std::string& out, std::string_view body);
  int BuildResponse(std::string& out, std::string_view body);
  int BuildResponse(std::string& out, uint32_t body_length);
  void BuildHeaders(std::string& out) const;
  // The phrase for the status code. A code that has none becomes 400.
  const char* GetReasonPhrase();

  // Return the bytes that the header block takes, also when its start line is unreadable. 0 while
  // the block is incomplete, and once a start line has been parsed, until Reset.
  uint32_t ParseRequest(std::string_view bytes);
  uint32_t ParseResponse(std::string_view bytes);

  // Append body bytes to `out` and return how many of the given bytes they used. A chunk is taken
  // whole or not at all. The last one clears the chunked flag, and leaves the line end behind it.
  int32_t ReadBody(std::string_view bytes, std::string& out);
  uint32_t ReadChunk(std::string_view bytes, std::string& out);
  bool IsBodyComplete() const { return !head_.chunked && body_received_ >= head_.content_length; }
  // The body can never be completed: it passes kMaxBodySize, or a chunk's size is unreadable.
  bool IsBodyRefused() const { return chunk_refused_ || head_.content_length > kMaxBodySize; }

  // Readies the packet for another message. The Cache-Control value, the extra line, CSeq and the
  // session timeout stay.
  void Reset();

  // Each takes one header line, and returns whether it knows it.
  bool ParseHeaderLine(std::string_view line);
  bool ParseConnection(std::string_view line);
  bool ParseTransferEncoding(std::string_view line);
  bool ParseContentLength(std::string_view line);
  bool ParseSession(std::string_view line);
  bool ParseCSeq(std::string_view line);
  bool ParseCookie(std::string_view line);

 protected:
  // A request's header line that ParseHeaderLine did not know.
  virtual void OnUnknownHeader(std::string_view /*line*/) {}

 private:
  bool CanBuild() const;

  HttpHead head_;
  std::map<std::string, std::string> cookies_;
  uint32_t body_received_ = 0;
  bool chunk_refused_ = false;
};

}  // namespace zolcloud
