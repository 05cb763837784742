#pragma once

#include <cstdint>
#include <string>

#include "netcom/net_com_session.h"
#include "netcom/tls_settings.h"
#include "signalling/timer_slot.h"
#include "signalling/url.h"

namespace zolcloud {

// The session of one HTTP request, and the timer that limits each wait on it. Base loop only.
class HttpExchange {
 public:
  HttpExchange();
  ~HttpExchange() { Close(); }

  // Connects to the URL's port at `address` and returns the port id. `on_timeout` is called when
  // the connect takes 10 s, or the reply too long. The files and the mode serve "https://" only.
  uint32_t Open(const std::string& address, const Url& url, const TlsFiles& files,
                uint32_t tls_mode, ListenerRef listener, Functor on_timeout);
  // Once connected. A null `host` sends the address in its place.
  void Send(const char* path, const char* content_type, const char* host, const std::string& body,
            double reply_ms);
  // Afterwards neither the listener nor `on_timeout` is called. Safe inside their calls.
  void Close();

 private:
  uint32_t port_id_ = 0;
  Functor on_timeout_;
  TimerSlot timer_;
};

}  // namespace zolcloud
