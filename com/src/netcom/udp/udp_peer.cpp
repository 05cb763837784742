#include "udp/udp_peer.h"

#include "platform/lookup.h"
#include "toolkit/kylog.h"
#include "toolkit/log_tags.h"

namespace zolcloud::udp {

std::optional<platform::SocketAddress> ResolvePeer(const std::string& host, const std::string& port,
                                                   int socket_family) {
  const auto endpoints = platform::Resolve(host.c_str(), port.c_str(), SOCK_DGRAM);
  if (endpoints.empty()) {
    zolbase::KYLogPrintf(kNetComTag, "n = getaddrinfo(host, serv, &hints, &res)) != 0");
    return std::nullopt;
  }
  const platform::SocketAddress& address = endpoints.front().address;
  return socket_family == AF_INET6 ? address.Mapped() : address;
}

}  // namespace zolcloud::udp
