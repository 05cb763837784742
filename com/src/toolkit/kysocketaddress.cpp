#include "toolkit/kysocketaddress.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>

#include "platform/lookup.h"
#include "platform/socket.h"
#include "toolkit/kylog.h"
#include "toolkit/log_tags.h"
#include "toolkit/socket_io.h"

namespace zolcloud {
namespace {

using platform::SocketAddress;

constexpr int32_t kShortestAddress = sizeof(sockaddr_in);

bool IsIpFamily(int family) { return family == AF_INET || family == AF_INET6; }

std::optional<SocketAddress> ParseHost(std::string host) {
  if (host.front() == '[') host = host.substr(1, host.find(']') - 1);
  if (const auto literal = SocketAddress::FromLiteral(host)) return literal;
  const auto endpoints = platform::Resolve(host.c_str(), "0", SOCK_STREAM);
  if (endpoints.empty()) return std::nullopt;
  return endpoints.front().address;
}

int32_t Hold(CKYSocketAddress& holder, const std::optional<SocketAddress>& address) {
  if (address) return holder.SetAddress(address->get(), static_cast<int32_t>(address->length()));
  holder.Clear();
  return zolbase::kFailed;
}

}  // namespace

CKYSocketAddress& CKYSocketAddress::operator=(const char* host) {
  FromString(host);
  return *this;
}

CKYSocketAddress& CKYSocketAddress::operator=(const sockaddr* address) {
  Hold(*this, SocketAddress(address));
  return *this;
}

bool CKYSocketAddress::operator==(const sockaddr* other) const {
  return ToPlatform(*this).SameHost(SocketAddress(other));
}

bool CKYSocketAddress::operator==(const CKYSocketAddress& other) const {
  return GetLength() == other.GetLength() && ToPlatform(*this).SameHost(ToPlatform(other));
}

bool CKYSocketAddress::operator==(const char* host) const {
  return *this == CKYSocketAddress(host);
}

bool CKYSocketAddress::Init(int family) {
  return IsIpFamily(family) && Hold(*this, SocketAddress::Any(family)) == zolbase::kOk;
}

const sockaddr* CKYSocketAddress::GetAddress() const {
  return IsValid() ? reinterpret_cast<const sockaddr*>(bytes_.data()) : nullptr;
}

int CKYSocketAddress::GetFamily() const { return ToPlatform(*this).family(); }

uint16_t CKYSocketAddress::GetPort() const {
  const SocketAddress address = ToPlatform(*this);
  return bytes_.size() < address.length() ? 0 : address.port();
}

int32_t CKYSocketAddress::SetPort(uint16_t port) {
  SocketAddress address = ToPlatform(*this);
  if (!address.IsIp()) return zolbase::kFailed;
  address.set_port(port);
  std::copy_n(reinterpret_cast<const uint8_t*>(address.get()), kShortestAddress, bytes_.begin());
  return zolbase::kOk;
}

int32_t CKYSocketAddress::SetAddress(const sockaddr* address, int32_t length) {
  if (!address || length < kShortestAddress) {
    Clear();
    return zolbase::kInvalidArgument;
  }
  // Through a copy, since the argument may be our own.
  const auto* bytes = reinterpret_cast<const uint8_t*>(address);
  const std::vector<uint8_t> copy(bytes, bytes + length);
  bytes_ = copy;
  return zolbase::kOk;
}

int32_t CKYSocketAddress::SetSocketName(platform::Socket socket) {
  return Hold(*this, platform::LocalAddress(socket));
}

int32_t CKYSocketAddress::SetSocketPeer(platform::Socket socket) {
  return Hold(*this, platform::PeerAddress(socket));
}

int32_t CKYSocketAddress::ToString(zolbase::CKYString& out, bool with_port) const {
  SocketAddress address = ToPlatform(*this);
  address.set_port(GetPort());
  const std::string text =
      with_port ? address.HostAndPort(/*with_zone=*/true) : address.Host(/*with_zone=*/true);
  return out.AppendSTR(text.c_str()) > 0 ? zolbase::kOk : zolbase::kFailed;
}

int32_t CKYSocketAddress::FromString(const char* host) {
  return Hold(*this, zolbase::CKYString::IsEmpty(host) ? std::nullopt : ParseHost(host));
}

int32_t CKYSocketAddress::FindEthIF(CKYSocketAddress* found, const CKYSocketAddress* address) {
  return found && address && address->IsValid() ? zolbase::kOutOfRange : zolbase::kInvalidArgument;
}

int32_t CKYSocketAddress::ETHListQuery(zolbase::CKYListOBJ* out, int family) {
  if (!out) return zolbase::kInvalidArgument;
  if (!IsIpFamily(family)) return zolbase::kOutOfRange;
  const auto interfaces = platform::InterfaceAddresses(family);
  if (!interfaces) {
    zolbase::KYPrintf("WSAIoctl: error = %d\n", platform::LastError());
    return zolbase::kFailed;
  }

  int32_t count = 0;
  for (const platform::InterfaceAddress& local : *interfaces) {
    if (local.loopback) continue;
    std::unique_ptr<zolbase::CKYObject> item =
        std::make_unique<CKYSocketAddress>(local.address.get());
    if (!out->AddTail(item.get())) break;
    static_cast<void>(item.release());  // the list's now
    zolbase::KYPrintf("HostIP = %s\n", local.address.Host(/*with_zone=*/true).c_str());
    ++count;
  }
  return count;
}

int32_t CKYSocketAddress::BindEthnet(const char* name, int family, uint16_t /*port*/) {
  zolbase::KYLogPrintf(kNetComTag, ">>>>af == %d", family);
  if (!IsIpFamily(family)) return zolbase::kOutOfRange;
  auto interfaces = platform::InterfaceAddresses(family);
  if (!interfaces) return zolbase::kFailed;

  std::stable_partition(interfaces->begin(), interfaces->end(),
                        [](const platform::InterfaceAddress& local) { return !local.loopback; });
  for (const platform::InterfaceAddress& local : *interfaces) {
    if (!name || local.name == name) return Hold(*this, local.address);
  }
  return zolbase::kFailed;
}

}  // namespace zolcloud
