/*
 * Turns host names into lists of IP endpoints with getaddrinfo, and reads the machine's own
 * addresses with getifaddrs. Resolve and ResolvePassive share LookUp and differ in the flags they
 * pass; Resolve also lets an installed step replace the host first. That step is the state shared
 * between threads, and a mutex guards it.
 */
#include "platform/lookup.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <utility>

namespace platform {
namespace {

std::vector<Endpoint> LookUp(const char* host, const char* service, int type, int flags) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = type;
  hints.ai_flags = flags;
  addrinfo* first = nullptr;
  if (getaddrinfo(host, service, &hints, &first) != 0) return {};
  // Frees the whole list on every way out; the endpoints keep copies, not pointers into it.
  const std::unique_ptr<addrinfo, void (*)(addrinfo*)> owner(first, freeaddrinfo);

  std::vector<Endpoint> endpoints;
  for (const addrinfo* item = first; item; item = item->ai_next) {
    const SocketAddress address(item->ai_addr, item->ai_addrlen);
    if (!address.IsIp()) continue;
    const AddressInfo info{item->ai_family, item->ai_socktype, item->ai_protocol,
                           static_cast<int>(item->ai_addrlen)};
    // The canonical name is null unless the flags ask for it, and a std::string must not be built
    // from null.
    endpoints.push_back({address, info, item->ai_canonname ? item->ai_canonname : ""});
  }
  return endpoints;
}

std::mutex look_up_step_mutex;  // guards look_up_step; a leaf
LookUpStep look_up_step;

}  // namespace

void SetLookUpStep(LookUpStep step) {
  const std::lock_guard<std::mutex> guard(look_up_step_mutex);
  look_up_step = std::move(step);
}

std::vector<Endpoint> Resolve(const char* host, const char* service, int type) {
  LookUpStep step;
  {
    // Only the copy is made under the lock. The step may block, and one that called SetLookUpStep
    // would deadlock if it ran with the mutex held.
    const std::lock_guard<std::mutex> guard(look_up_step_mutex);
    step = look_up_step;
  }
  if (step && host) return LookUp(step(host).c_str(), service, type, 0);
  return LookUp(host, service, type, 0);
}

std::vector<Endpoint> ResolvePassive(const char* host, const char* service, int type) {
  std::vector<Endpoint> endpoints = LookUp(host, service, type, AI_PASSIVE);
  if (!host) {
    // Being stable, this turns v4 A, v6 B, v4 C into B, A, C.
    std::stable_partition(endpoints.begin(), endpoints.end(), [](const Endpoint& endpoint) {
      return endpoint.info.family == AF_INET6;
    });
  }
  return endpoints;
}

std::optional<std::vector<InterfaceAddress>> InterfaceAddresses(int family) {
  ifaddrs* first = nullptr;
  if (getifaddrs(&first) != 0) return std::nullopt;
  const std::unique_ptr<ifaddrs, void (*)(ifaddrs*)> owner(first, freeifaddrs);

  std::vector<InterfaceAddress> addresses;
  for (const ifaddrs* item = first; item; item = item->ifa_next) {
    // An interface may have a null address; it becomes AF_UNSPEC here and fails IsIp below.
    const SocketAddress address(item->ifa_addr);
    if (!address.IsIp() || address.family() != family || !(item->ifa_flags & IFF_UP)) continue;
    addresses.push_back({item->ifa_name, address, (item->ifa_flags & IFF_LOOPBACK) != 0});
  }
  return addresses;
}

}  // namespace platform
