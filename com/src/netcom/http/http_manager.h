#pragma once

#include <cstddef>
#include <cstdint>

#include "netcom/http/http_head_parse.h"
#include "netcom/net_com_session.h"
#include "netcom/session_table.h"

namespace zolcloud {

class HttpSession;
class TcpManager;

// Owns the HTTP client sessions, by port id. Any thread, also from a callback. No operation
// calls a listener or waits for the loop, so callers may hold their own locks.
//
// A session's listener hears, always on the session's loop and never inside a call to this class:
//   OnResult(0 or -1)    once: connected, or failed, or no result within 10 s;
//   OnData(head, body)   for each 2xx response; the body is null when empty;
//   OnDisConnect         once, after OnResult(0): the peer closed, or sent a response that is not
//                        2xx or cannot be taken. GetState gives the last status code, or 0.
// Whatever it has reported, a session stays until DeleteSession.
class HttpManager {
 public:
  explicit HttpManager(TcpManager* tcp_manager) : tcp_manager_(tcp_manager) {}
  ~HttpManager();

  // Starts the connect and returns the port id, which is never 0. From a thread other than the
  // loop's, the listener may hear the result before this returns.
  uint32_t CreateSession(NetComSession descriptor);

  // Sets the head of the following requests, whose method is always "GET". A null text keeps the
  // earlier value. Without a host, the peer's address is sent. -1 for an unknown port id.
  int SetHead(uint32_t port_id, const char* url, const char* content_type, const char* host,
              const char* extra_line);

  // Queues one request with this body, and returns the request's whole length. -1 for an unknown
  // port id, a session that is not connected, no head, or a head value that holds CR or LF.
  int SendData(uint32_t port_id, const void* body, size_t length);

  // No callback begins after this. -1 for an unknown port id.
  int DeleteSession(uint32_t port_id);

 private:
  TcpManager* const tcp_manager_;
  PortIdCounter ids_;
  SessionTable<HttpSession> sessions_{PortKind::kHttpSession, &ids_};
};

}  // namespace zolcloud
