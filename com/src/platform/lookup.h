#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/socket_address.h"
#include "platform/socket_types.h"

// Finding addresses: of other hosts by name, and our own. Any thread.
namespace platform {

struct Endpoint {
  SocketAddress address;
  AddressInfo info;
  std::string canonical_name;  // often empty
};

// The IPv4 and IPv6 addresses of a name or a numeric host, in the resolver's order; none on
// failure. `service` is a port in decimal or null, `type` SOCK_STREAM or SOCK_DGRAM. Blocks for
// as long as the resolver takes.
std::vector<Endpoint> Resolve(const char* host, const char* service, int type);

// For tests: a step that Resolve takes first, on the thread that asks, with the host that it was
// given. It may take its time, and it names the host to look up instead. Null removes it.
using LookUpStep = std::function<std::string(const std::string& host)>;
void SetLookUpStep(LookUpStep step);

// The same for addresses to bind. A null host gives the IPv6 any-address, which can serve both
// families, and then the IPv4 one.
std::vector<Endpoint> ResolvePassive(const char* host, const char* service, int type);

struct InterfaceAddress {
  std::string name;
  SocketAddress address;
  bool loopback = false;
};

// The addresses of one family on the interfaces that are up, in the system's order.
std::optional<std::vector<InterfaceAddress>> InterfaceAddresses(int family);

}  // namespace platform
