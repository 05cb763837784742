/*
 * Keeps an IPv4 or IPv6 address as raw bytes and converts it to and from literals, text and the
 * mapped form. As copies the bytes out into a typed structure and From wraps such a structure up
 * again, so no method reads the storage through a pointer of another type. Host addresses stay in
 * network order throughout, while ports are swapped on the way in and out. The family decides how
 * the bytes are read, so methods test it before they trust a field.
 */
#include "platform/socket_address.h"

#include <arpa/inet.h>
#include <net/if.h>

#include <algorithm>
#include <cstring>

namespace platform {
namespace {

// ::ffff:a.b.c.d is ten zero bytes, two bytes of ones, and the IPv4 address.
constexpr size_t kMappedOnesOffset = 10;
constexpr size_t kMappedIpv4Offset = 12;

// The 0 makes the one-argument constructor copy nothing for other families, which leaves the
// address at its default.
size_t LengthOf(int family) {
  if (family == AF_INET) return sizeof(sockaddr_in);
  return family == AF_INET6 ? sizeof(sockaddr_in6) : 0;
}

// Does not look at the family: the caller must know that the bytes have this form, or use only a
// field that both forms share.
template <typename Form>
Form As(const sockaddr_storage& storage) {
  Form form;
  std::memcpy(&form, &storage, sizeof form);
  return form;
}

template <typename Form>
SocketAddress From(const Form& form) {
  return {reinterpret_cast<const sockaddr*>(&form), sizeof form};
}

// The host is expected in network order already, the port in host order.
SocketAddress FromIpv4(in_addr host, uint16_t port) {
  sockaddr_in form{};
  form.sin_family = AF_INET;
  form.sin_port = htons(port);
  form.sin_addr = host;
  return From(form);
}

SocketAddress FromIpv6(const in6_addr& host, uint16_t port) {
  sockaddr_in6 form{};
  form.sin6_family = AF_INET6;
  form.sin6_port = htons(port);
  form.sin6_addr = host;
  return From(form);
}

// An index whose interface has no name, perhaps because it has gone, is shown as its number: 7
// gives "7".
std::string ZoneName(uint32_t index) {
  char name[IF_NAMESIZE];
  return if_indextoname(index, name) ? name : std::to_string(index);
}

// Both are IPv4, or both IPv6.
int CompareHosts(const sockaddr_storage& a, const sockaddr_storage& b) {
  const auto compare = [](const auto& x, const auto& y) { return std::memcmp(&x, &y, sizeof x); };
  if (a.ss_family == AF_INET)
    return compare(As<sockaddr_in>(a).sin_addr, As<sockaddr_in>(b).sin_addr);
  return compare(As<sockaddr_in6>(a).sin6_addr, As<sockaddr_in6>(b).sin6_addr);
}

}  // namespace

SocketAddress::SocketAddress(const sockaddr* address, size_t length) {
  // The cap keeps a length larger than the storage from writing past it.
  if (address) std::memcpy(&storage_, address, std::min(length, sizeof storage_));
}

SocketAddress::SocketAddress(const sockaddr* address)
    : SocketAddress(address, address ? LengthOf(address->sa_family) : 0) {}

SocketAddress SocketAddress::Any(int family, uint16_t port) {
  if (family == AF_INET) return FromIpv4({}, port);
  return family == AF_INET6 ? FromIpv6({}, port) : SocketAddress();
}

std::optional<SocketAddress> SocketAddress::FromLiteral(const std::string& host, uint16_t port) {
  // inet_pton wants all four decimal parts, so "10.1" is no address here, and neither is an IPv6
  // literal with a zone.
  if (in_addr v4; inet_pton(AF_INET, host.c_str(), &v4) == 1) return FromIpv4(v4, port);
  if (in6_addr v6; inet_pton(AF_INET6, host.c_str(), &v6) == 1) return FromIpv6(v6, port);
  return std::nullopt;
}

size_t SocketAddress::length() const { return LengthOf(family()); }

// Both families keep the port in the same place.
static_assert(offsetof(sockaddr_in, sin_port) == offsetof(sockaddr_in6, sin6_port));

uint16_t SocketAddress::port() const {
  return IsIp() ? ntohs(As<sockaddr_in>(storage_).sin_port) : 0;
}

void SocketAddress::set_port(uint16_t port) {
  if (!IsIp()) return;
  // The IPv4 form serves IPv6 too, as the assertion above guarantees. Its 16 bytes then also cover
  // the flow label and half of the host address, which are written back unchanged.
  auto head = As<sockaddr_in>(storage_);
  head.sin_port = htons(port);
  std::memcpy(&storage_, &head, sizeof head);
}

std::string SocketAddress::Host(bool with_zone) const {
  char text[INET6_ADDRSTRLEN] = "";
  if (family() == AF_INET) {
    const auto form = As<sockaddr_in>(storage_);
    inet_ntop(AF_INET, &form.sin_addr, text, sizeof text);
  } else if (family() == AF_INET6) {
    const auto form = As<sockaddr_in6>(storage_);
    inet_ntop(AF_INET6, &form.sin6_addr, text, sizeof text);
    if (with_zone && form.sin6_scope_id != 0) return text + ("%" + ZoneName(form.sin6_scope_id));
  }
  return text;
}

std::string SocketAddress::HostAndPort(bool with_zone) const {
  if (!IsIp()) return {};
  const std::string host = Host(with_zone);
  // The brackets keep the colons of an IPv6 host apart from the one before the port.
  return (family() == AF_INET6 ? "[" + host + "]" : host) + ":" + std::to_string(port());
}

uint32_t SocketAddress::Ipv4() const {
  return family() == AF_INET ? As<sockaddr_in>(storage_).sin_addr.s_addr : 0;
}

SocketAddress SocketAddress::Mapped() const {
  if (family() != AF_INET) return *this;
  in6_addr host{};
  host.s6_addr[kMappedOnesOffset] = host.s6_addr[kMappedOnesOffset + 1] = 0xff;
  const uint32_t v4 = Ipv4();
  std::memcpy(host.s6_addr + kMappedIpv4Offset, &v4, sizeof v4);
  return FromIpv6(host, port());
}

SocketAddress SocketAddress::Unmapped() const {
  // Only a copy of stored bytes, so it may precede the family test; the value counts only once
  // that test has passed.
  const in6_addr host = As<sockaddr_in6>(storage_).sin6_addr;
  if (family() != AF_INET6 || !IN6_IS_ADDR_V4MAPPED(&host)) return *this;
  in_addr v4;
  std::memcpy(&v4, host.s6_addr + kMappedIpv4Offset, sizeof v4);
  return FromIpv4(v4, port());
}

bool SocketAddress::SameHost(const SocketAddress& other) const {
  return IsIp() && family() == other.family() && CompareHosts(storage_, other.storage_) == 0;
}

int SocketAddress::Compare(const SocketAddress& other) const {
  if (family() != other.family()) return family() - other.family();
  if (port() != other.port()) return port() - other.port();
  return IsIp() ? CompareHosts(storage_, other.storage_) : 0;
}

}  // namespace platform
