#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/socket_types.h"

namespace platform {

// An IPv4 or IPv6 address with its port, as a value. A default one is all zero (AF_UNSPEC).
class SocketAddress {
 public:
  SocketAddress() = default;
  // Copies no more than `length` bytes; what is missing reads as zero.
  SocketAddress(const sockaddr* address, size_t length);
  // Copies as many bytes as the address's family has. Null and other families give the default.
  explicit SocketAddress(const sockaddr* address);

  // 0.0.0.0 or ::. Other families give the default.
  static SocketAddress Any(int family, uint16_t port = 0);
  // A numeric address without brackets. Never looks a name up.
  static std::optional<SocketAddress> FromLiteral(const std::string& host, uint16_t port = 0);

  int family() const { return storage_.ss_family; }
  bool IsIp() const { return family() == AF_INET || family() == AF_INET6; }
  const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&storage_); }
  // 16 for IPv4, 28 for IPv6, else 0.
  size_t length() const;

  // In host order; 0 for other families.
  uint16_t port() const;
  void set_port(uint16_t port);

  // "10.0.0.1" or "::1"; empty for other families. With its zone, an address that holds on one
  // link only reads "fe80::1%eth0", which means something on this machine alone.
  std::string Host(bool with_zone = false) const;
  // "10.0.0.1:80" or "[::1]:80"; empty for other families.
  std::string HostAndPort(bool with_zone = false) const;
  // An IPv4 address as it lies in memory, in network order; 0 for other families.
  uint32_t Ipv4() const;

  // How a dual-stack socket names an IPv4 peer (::ffff:a.b.c.d), and back. Every other address
  // is returned as it is.
  SocketAddress Mapped() const;
  SocketAddress Unmapped() const;

  // The same family and host address, whatever the ports. False for other families.
  bool SameHost(const SocketAddress& other) const;
  // By family, port and host address, for use as a key.
  bool operator==(const SocketAddress& other) const { return Compare(other) == 0; }
  bool operator<(const SocketAddress& other) const { return Compare(other) < 0; }

 private:
  int Compare(const SocketAddress& other) const;

  sockaddr_storage storage_{};
};

}  // namespace platform
