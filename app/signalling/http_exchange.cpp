#include "signalling/http_exchange.h"

#include <utility>

#include "context/app_client_context.h"
#include "netcom/zol_net_com.h"

namespace zolcloud {
namespace {

constexpr double kConnectMs = 10000;

}  // namespace

HttpExchange::HttpExchange() : timer_(*AppClientContext::Instance().Loop()) {}

uint32_t HttpExchange::Open(const std::string& address, const Url& url, const TlsFiles& files,
                            uint32_t tls_mode, ListenerRef listener, Functor on_timeout) {
  Close();
  on_timeout_ = std::move(on_timeout);
  timer_.After(kConnectMs, on_timeout_);
  if (const ZolNetCom* net = AppClientContext::Instance().NetCom()) {
    port_id_ = url.https
                   ? (*net)->CreateHttpsSession(address, url.port, url.host, listener, files.ca,
                                                files.certificate, files.key, tls_mode)
                   : (*net)->CreateHttpSession(address, url.port, url.host, listener);
  }
  return port_id_;
}

void HttpExchange::Send(const char* path, const char* content_type, const char* host,
                        const std::string& body, double reply_ms) {
  // A request that cannot be sent ends like one that gets no reply.
  timer_.After(reply_ms, on_timeout_);
  if (const ZolNetCom* net = AppClientContext::Instance().NetCom()) {
    (*net)->http_manager().SetHead(port_id_, path, content_type, host, nullptr);
    (*net)->http_manager().SendData(port_id_, body.data(), body.size());
  }
}

void HttpExchange::Close() {
  timer_.Cancel();
  const uint32_t port_id = std::exchange(port_id_, 0);
  if (const ZolNetCom* net = AppClientContext::Instance().NetCom(); net && port_id != 0)
    (*net)->http_manager().DeleteSession(port_id);
}

}  // namespace zolcloud
