#pragma once

#include <boost/shared_ptr.hpp>
#include <cstddef>
#include <cstdint>
#include <unordered_map>

#include "netcom/http/http_head_parse.h"
#include "toolkit/kymutex.h"

namespace zolcloud {

class HttpSession;
class NetComSession;
class TcpManager;

// Owns the HTTP client sessions, by port id. Any thread, also from inside a listener's callback.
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

  // Once this returns the listener hears nothing more and may be freed. It waits for a callback
  // that is under way on another thread, so hold no lock that the callbacks take.
  // -1 for an unknown port id.
  int DeleteSession(uint32_t port_id);

 private:
  boost::shared_ptr<HttpSession> Find(uint32_t port_id);

  TcpManager* const tcp_manager_;
  zolbase::CKYMutex mutex_;  // guards the rest; a leaf
  std::unordered_map<uint32_t, boost::shared_ptr<HttpSession>> sessions_;
  uint32_t counter_ = 0;
};

}  // namespace zolcloud
