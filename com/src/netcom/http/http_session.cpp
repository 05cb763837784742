#include "netcom/http/http_session.h"

#include <string>

#include "toolkit/kybase64.h"
#include "toolkit/kylog.h"
#include "toolkit/log_tags.h"

namespace zolcloud {

using zolbase::CKYGuard;
using zolbase::CKYString;
using zolbase::KYLogPrintf;

namespace {

constexpr uint16_t kHttpPort = 80;
constexpr uint16_t kHttpsPort = 443;

}  // namespace

std::string HttpHostValue(const std::string& host, uint16_t port, bool tls) {
  if (host.find(':') == std::string::npos || host.front() == '[') return host;
  std::string value = "[" + host + "]";
  if (port != (tls ? kHttpsPort : kHttpPort)) value += ":" + std::to_string(port);
  return value;
}

void HttpSession::Open() {
  KYLogPrintf(kNetComTag, "int HttpSession::Open()\n");
  const CKYGuard guard(mutex_);
  state_ = State::kConnecting;
  // A connect that cannot even start has no result to wait for.
  const double patience = Connect() ? kConnectTimeoutMs : 0;
  connect_timer_ = RunAfter(patience, &HttpSession::OnConnectFail);
}

void HttpSession::SetHead(const char* url, const char* content_type, const char* host,
                          const char* extra_line) {
  const CKYGuard guard(mutex_);
  HttpHead& head = request_.head();
  head.method = "GET";
  head.version = "HTTP/1.1";
  head.keep_alive = HasOption(NetComSession::kKeepAlive);
  if (url) head.url = url;
  if (content_type) head.content_type = content_type;
  if (host) head.host = host;
  if (extra_line) head.extra_line = extra_line;
  if (head.host.empty()) head.host = descriptor_.address;
  head.host = HttpHostValue(head.host, descriptor_.port,
                            (descriptor_.type_mask & NetComSession::kTls) != 0);
}

int HttpSession::SendData(ByteView body) {
  CKYString encoded;
  if (HasOption(NetComSession::kBase64Body) && !body.empty()) {
    if (CKYString::BASE64Encode(encoded, body.data(), body.size()) < 0) return -1;
    body = ByteView(encoded.View());
  }

  const CKYGuard guard(mutex_);
  std::string header;
  if (state_ != State::kConnected || request_.BuildRequest(header, body.AsText()) != 0) return -1;
  const auto request = MakeCounted<CZOLDataBufEx>();
  CKYString& text = request->text();
  const bool queued = text.AppendDAT(header.data(), header.size()) >= 0 &&
                      text.AppendDAT(body.data(), body.size()) >= 0 && Queue(ByteView(text.View()));
  return queued ? static_cast<int>(text.Length()) : -1;
}

void HttpSession::Stop() {
  const CKYGuard guard(mutex_);
  ForgetUser();
  Advance(state_, State::kClosed);
}

bool HttpSession::Advance(State from, State to) {
  const CKYGuard guard(mutex_);
  if (state_ != from) return false;
  state_ = to;
  CancelTimer(connect_timer_);
  if (to != State::kConnected) Disconnect();
  return true;
}

void HttpSession::OnResult(IZolNetComSession*, int result) {
  if (result != kConnected) {
    KYLogPrintf(kNetComTag, "HttpSession::OnRslt ==================> fail .");
    OnConnectFail();
  } else if (Advance(State::kConnecting, State::kConnected)) {
    KYLogPrintf(kNetComTag, "HttpSession::OnRslt ==================> Ok .");
    ReportResult(kConnected);
  }
}

void HttpSession::OnConnectFail() {
  if (Advance(State::kConnecting, State::kConnectFailed)) ReportResult(kConnectFailed);
}

void HttpSession::OnData(IZolNetComSession*, CNETCOMBuffer* data) {
  switch (response_.Feed(data->Readable().AsText())) {
    case HttpResponseReader::Result::kIncomplete:
      return;
    case HttpResponseReader::Result::kComplete:
      OnResponse();
      break;
    case HttpResponseReader::Result::kHeaderTooLarge:
      KYLogPrintf(kNetComTag, "HttpSession::OnData ==================> header too large .");
      Close();
      break;
    case HttpResponseReader::Result::kBodyRefused:
      KYLogPrintf(kNetComTag, "HttpSession::OnData ==================> body too large or bad .");
      Close();
      break;
  }
  response_.Reset();
}

void HttpSession::OnResponse() {
  HttpPacket& packet = response_.packet();
  const int status = packet.GetStatusCode();
  descriptor_.SetState(static_cast<uint32_t>(status));
  if (status / 100 != 2) {
    Close();
    return;
  }
  {
    const CKYGuard guard(mutex_);
    if (request_.head().cookie.empty()) request_.head().cookie = packet.head().cookie;
  }
  if (const auto user = User()) user->OnData(&descriptor_, &packet, ResponseBody().get());
}

NetComBufferPtr HttpSession::ResponseBody() const {
  const std::string& body = response_.body();
  if (body.empty()) return nullptr;
  if (!HasOption(NetComSession::kBase64Body)) return TerminatedBuffer(ByteView(body));
  Bytes decoded(body.size() + 1);
  decoded.resize(zolbase::Base64DecodeBinary(decoded.data(), body.c_str()));
  return TerminatedBuffer(decoded);
}

void HttpSession::OnDisConnect(IZolNetComSession*) { Close(); }

void HttpSession::Close() {
  if (Advance(State::kConnected, State::kClosed)) ReportDisConnect();
}

}  // namespace zolcloud
