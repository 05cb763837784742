#pragma once

#include <cstdint>
#include <string>

#include "netcom/http/http_packet.h"
#include "netcom/http/http_response_reader.h"
#include "netcom/protocol_session.h"

namespace zolcloud {

// The value of the Host line for a request to the host and port. An IPv6 address goes in brackets,
// since its colons would otherwise read as a port, followed by the port unless it is the scheme's
// own. Names and IPv4 addresses stay as they are given, as servers have always had them.
std::string HttpHostValue(const std::string& host, uint16_t port, bool tls);

// Exchanges requests and responses with one server over one connection. HttpManager describes the
// operations, which any thread may call, and what the user hears.
class HttpSession : public ProtocolSession {
 public:
  static constexpr double kConnectTimeoutMs = 10000;

  HttpSession(NetComSession descriptor, TcpManager* tcp_manager)
      : ProtocolSession(std::move(descriptor), tcp_manager) {}

  void Open();
  void SetHead(const char* url, const char* content_type, const char* host, const char* extra_line);
  int SendData(ByteView body);
  void Stop();

 private:
  enum class State { kCreated, kConnecting, kConnected, kConnectFailed, kClosed };

  using ZolNetComListener::OnData;
  void OnResult(IZolNetComSession* connection, int result) override;
  void OnData(IZolNetComSession* connection, CNETCOMBuffer* data) override;
  void OnDisConnect(IZolNetComSession* connection) override;

  // Moves on, unless the session has left `from` already.
  bool Advance(State from, State to);
  void OnConnectFail();
  void OnResponse();
  NetComBufferPtr ResponseBody() const;
  void Close();
  bool HasOption(uint32_t bit) const { return (descriptor_.option_mask & bit) != 0; }

  // Guarded by mutex_.
  State state_ = State::kCreated;
  HttpPacket request_;
  InvokeTimerPtr connect_timer_;

  HttpResponseReader response_;  // the loop's alone
};

}  // namespace zolcloud
