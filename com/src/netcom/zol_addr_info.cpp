#include "netcom/zol_addr_info.h"

#include <algorithm>
#include <utility>

#include "platform/lookup.h"
#include "platform/socket.h"
#include "toolkit/kylog.h"
#include "toolkit/log_tags.h"

namespace zolcloud {
namespace {

using zolbase::CKYGuard;
using zolbase::KYLogPrintf;

constexpr uint32_t kIdleWaitMs = 1000;
constexpr uint32_t kWakeCommand = 3;

// An IPv6 answer is of no use on a host without IPv6.
bool CanOpenSocketFor(const platform::AddressInfo& info) {
  const platform::Socket socket = platform::OpenSocket(info.family, info.type, info.protocol);
  platform::CloseSocket(socket);
  return socket != platform::kInvalidSocket;
}

}  // namespace

ZolAddrInfo::~ZolAddrInfo() { Stop(); }

int ZolAddrInfo::AsyncParse(const std::string& domain, Callback callback) {
  int id;
  {
    CKYGuard guard(mutex_);
    id = ++last_id_;
    requests_.push_back({id, domain, std::move(callback)});
  }
  OnPostMessage(kWakeCommand, nullptr, nullptr, 0);
  return id;
}

void ZolAddrInfo::Cancel(int id) {
  std::deque<Request> dropped;  // outlives the guard: a callback may own anything
  CKYGuard guard(mutex_);
  const auto queued = std::find_if(requests_.begin(), requests_.end(),
                                   [id](const Request& request) { return request.id == id; });
  if (queued == requests_.end()) return;
  dropped.push_back(std::move(*queued));
  requests_.erase(queued);
}

void ZolAddrInfo::Stop() {
  ThreadStop();
  std::deque<Request> dropped;  // outlives the guard: a callback may own anything
  CKYGuard guard(mutex_);
  dropped.swap(requests_);
}

bool ZolAddrInfo::ParseDomain(const std::string& domain, std::vector<std::string>& addresses) {
  KYLogPrintf(kAppClientTag, "CZOLQAInfo::parse_domain : start parse domain .");
  const auto endpoints = platform::Resolve(domain.c_str(), nullptr, SOCK_STREAM);
  if (endpoints.empty()) return false;

  for (const auto& [address, info, canonical_name] : endpoints) {
    if (!CanOpenSocketFor(info)) continue;
    addresses.push_back(address.Host());
    KYLogPrintf(kAppClientTag, "ZolAddrInfo::ParseDomain[%s] : IPv%d address: %s (%s) addrlen(%d)",
                domain.c_str(), info.family == AF_INET6 ? 6 : 4, addresses.back().c_str(),
                canonical_name.c_str(), info.address_length);
  }
  KYLogPrintf(kAppClientTag, "ZolAddrInfo::ParseDomain : parse domain over, ips size is %d.",
              static_cast<int>(addresses.size()));
  return !addresses.empty();
}

uint32_t ZolAddrInfo::OnThread() {
  // A new request and ThreadStop both post a message, which ends the wait.
  zolbase::CKYMessageT message;
  while (IsRunning()) {
    if (!ProcessOne()) GetMessage(message, kIdleWaitMs);
  }
  return 0;
}

bool ZolAddrInfo::ProcessOne() {
  Request request;
  {
    CKYGuard guard(mutex_);
    if (requests_.empty()) return false;
    request = std::move(requests_.front());
    requests_.pop_front();
  }
  std::vector<std::string> addresses;
  ParseDomain(request.domain, addresses);
  if (request.callback) request.callback(request.id, addresses);
  return true;
}

}  // namespace zolcloud
