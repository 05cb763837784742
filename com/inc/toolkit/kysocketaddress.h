#pragma once

#include <cstdint>
#include <vector>

#include "platform/export.h"
#include "platform/socket_types.h"
#include "toolkit/kylist.h"
#include "toolkit/kyobject.h"
#include "toolkit/kystring.h"

namespace zolcloud {

// One IPv4 or IPv6 socket address, or none. A value: copies are deep. One thread at a time.
class ZOL_API CKYSocketAddress : public zolbase::CKYObject {
 public:
  explicit CKYSocketAddress(int family = AF_INET) { Init(family); }
  explicit CKYSocketAddress(const char* host) { FromString(host); }
  explicit CKYSocketAddress(const sockaddr* address) { *this = address; }

  CKYSocketAddress& operator=(const char* host);
  // Null, and a family other than IPv4 and IPv6, clear.
  CKYSocketAddress& operator=(const sockaddr* address);

  // These compare hosts, never ports. What holds no address equals nothing.
  bool operator==(const sockaddr* other) const;
  bool operator==(const CKYSocketAddress& other) const;
  bool operator==(const char* host) const;

  // The any-address of AF_INET or AF_INET6, with port 0. Other families: false, and no change.
  bool Init(int family);
  void Clear() { bytes_.clear(); }

  bool IsValid() const { return !bytes_.empty(); }
  int32_t GetLength() const { return static_cast<int32_t>(bytes_.size()); }
  // Null when no address is held.
  const sockaddr* GetAddress() const;
  int GetFamily() const;

  // Ports are in host order. Setting one gives -1 unless an IPv4 or IPv6 address is held.
  uint16_t GetPort() const;
  int32_t SetPort(uint16_t port);
  int32_t SetPortEx(uint16_t port) { return SetPort(port); }

  // Null or a length below 16 clears and gives -4.
  int32_t SetAddress(const sockaddr* address, int32_t length);
  // A socket's own address, and its peer's. A failure clears and gives -1.
  int32_t SetSocketName(platform::Socket socket);
  int32_t SetSocketPeer(platform::Socket socket);

  // Appends "10.0.0.1", "::1" or "fe80::1%eth0"; with the port, "10.0.0.1:80" or "[::1]:80". -1
  // when it cannot.
  int32_t ToString(zolbase::CKYString& out, bool with_port) const;
  // Takes a host without a port: a numeric address, IPv6 with or without brackets, or a name,
  // which it blocks to look up. A failure clears and gives -1.
  int32_t FromString(const char* host);

  // Finds no interface: -10, or -4 for a null or empty argument.
  static int32_t FindEthIF(CKYSocketAddress* found, const CKYSocketAddress* address);
  // Appends a new CKYSocketAddress, which the list owns, for each local address of the family
  // apart from the loopback's. Returns their number; -4, -10 for another family, or -1.
  static int32_t ETHListQuery(zolbase::CKYListOBJ* out, int family);
  // Becomes the first address of the named interface, or for null of the first interface that has
  // one, the loopback last. The port is not used. -10 for another family, -1 when there is none.
  int32_t BindEthnet(const char* name, int family, uint16_t port = 0);

 private:
  std::vector<uint8_t> bytes_;
};

}  // namespace zolcloud
