#pragma once

#include <optional>
#include <string>

#include "platform/socket_address.h"

namespace zolcloud::udp {

// The address under which a UDP socket of the given family reaches a host (a name or a numeric
// address) and a decimal port: an IPv4 peer is IPv4-mapped for an IPv6 socket. A failure is logged.
// Any thread; a name blocks for as long as the resolver takes.
std::optional<platform::SocketAddress> ResolvePeer(const std::string& host, const std::string& port,
                                                   int socket_family);

}  // namespace zolcloud::udp
