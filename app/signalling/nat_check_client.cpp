#include "signalling/nat_check_client.h"

#include <algorithm>
#include <utility>

#include "context/app_client_context.h"
#include "netcom/zol_addr_info.h"
#include "platform/clock.h"
#include "platform/random.h"
#include "signalling/weak_call.h"
#include "udp/net_com_kcp.h"

namespace zolcloud {
namespace {

using zolbase::CKYGuard;

constexpr uint32_t kProbeIntervalMs = 200;
constexpr uint32_t kFirstReplyWaitMs = 8000;

}  // namespace

NatCheckClient::NatCheckClient(Url server, std::vector<std::string> local_ips,
                               Completion completion)
    : loop_(*AppClientContext::Instance().Loop()),
      server_(std::move(server)),
      local_ips_(std::move(local_ips)),
      completion_(std::move(completion)),
      timer_(loop_) {}

void NatCheckClient::StartAfter(double delay_ms) {
  const CKYGuard guard(mutex_);
  state_ = State::kArmed;
  timer_.After(delay_ms, WeakCall(this, &NatCheckClient::Start));
}

void NatCheckClient::Stop() {
  const CKYGuard guard(mutex_);
  state_ = State::kIdle;
  timer_.Cancel();
  // Checks follow each other while a name server is slow, and the look-ups of those that have
  // ended would pile up before the entrance server's own.
  if (const int look_up = std::exchange(look_up_id_, 0)) {
    AppClientContext::Instance().Resolver().Cancel(look_up);
  }
}

NatCheckResult NatCheckClient::result() const {
  const CKYGuard guard(mutex_);
  return result_;
}

void NatCheckClient::Start() {
  {
    const CKYGuard guard(mutex_);
    if (state_ != State::kArmed) return;
    BeginPhase(NatPhase::kFirst);
    connection_id_ = static_cast<uint32_t>(phase_start_ms_ << 16 | platform::SecureRand());
  }
  ZolAddrInfo& resolver = AppClientContext::Instance().Resolver();
  const int look_up =
      resolver.AsyncParse(server_.host, WeakCall(this, &NatCheckClient::OnServerAddresses));
  const CKYGuard guard(mutex_);
  if (state_ == State::kIdle) return resolver.Cancel(look_up);  // stopped meanwhile
  look_up_id_ = look_up;
}

// On the resolver's thread. A server that is not found gets no probe, and the first phase ends
// with its time-out, as when it stays silent.
void NatCheckClient::OnServerAddresses(int, const std::vector<std::string>& addresses) {
  const auto kcp = AppClientContext::Instance().Kcp();
  if (!kcp) return;
  for (const std::string& address : addresses) {
    // The numeric text needs no name server; an IPv4 server is mapped for an IPv6 socket.
    const auto peer = kcp->Resolve(address, server_.port);
    if (!peer || peer->family() != kcp->server().family()) continue;
    const CKYGuard guard(mutex_);
    server_address_ = peer;
    return;
  }
}

void NatCheckClient::BeginPhase(NatPhase phase) {
  state_ = phase == NatPhase::kFirst ? State::kFirstPhase : State::kSecondPhase;
  phase_start_ms_ = platform::MonotonicMillis();
  timer_.Every(kProbeIntervalMs, WeakCall(this, &NatCheckClient::SendProbe, phase));
}

bool NatCheckClient::InPhase(NatPhase phase) const {
  return state_ == (phase == NatPhase::kFirst ? State::kFirstPhase : State::kSecondPhase);
}

void NatCheckClient::SendProbe(NatPhase phase) {
  // Replies must not wait for the send, so it leaves under no lock.
  std::optional<platform::SocketAddress> address;
  uint32_t connection_id;
  {
    const CKYGuard guard(mutex_);
    address = server_address_;
    connection_id = connection_id_;
  }
  const auto kcp = AppClientContext::Instance().Kcp();
  if (kcp && address) kcp->SendTo(false, *address, EncodeNatProbe(phase, connection_id));
  const CKYGuard guard(mutex_);
  if (InPhase(phase)) CheckTimeOut();
}

void NatCheckClient::CheckTimeOut() {
  const uint64_t wait_ms =
      seen_1_ ? uint64_t{2} * result_.round_trip_ms + kProbeIntervalMs : kFirstReplyWaitMs;
  if (platform::MonotonicMillis() - phase_start_ms_ < wait_ms) return;

  if (state_ == State::kSecondPhase) {
    Finish(NetType::kPortRestrictedCone);
  } else if (!seen_1_) {
    Finish(NetType::kUnknown);
  } else if (seen_3_) {
    Finish(NetType::kFullCone);
  } else if (seen_2_) {
    Finish(NetType::kRestrictedCone);
  } else {
    BeginPhase(NatPhase::kSecond);
  }
}

void NatCheckClient::OnReply(const NatReply& reply) {
  const CKYGuard guard(mutex_);
  if (!InPhase(reply.phase) || reply.connection_id != connection_id_) return;
  reply.phase == NatPhase::kFirst ? OnProbeReply(reply) : OnProbeReply2(reply);
}

void NatCheckClient::OnProbeReply(const NatReply& reply) {
  if (reply.sub_type == 1 && !seen_1_) {
    seen_1_ = true;
    const auto elapsed_ms = static_cast<uint32_t>(platform::MonotonicMillis() - phase_start_ms_);
    result_.round_trip_ms = elapsed_ms != 0 ? elapsed_ms : kProbeIntervalMs;
    result_.public_ip = reply.public_ip;
    result_.public_port = reply.public_port;
    result_.server_ip = reply.server_ip;
    result_.server_port = reply.server_port;
    if (std::count(local_ips_.begin(), local_ips_.end(), reply.public_ip)) {
      return Finish(NetType::kPublic);
    }
  }
  if (reply.sub_type == 2) seen_2_ = true;
  if (reply.sub_type == 3) seen_3_ = true;
  if (seen_1_ && seen_2_ && seen_3_) Finish(NetType::kFullCone);
}

void NatCheckClient::OnProbeReply2(const NatReply& reply) {
  if (reply.public_ip != result_.public_ip) {
    Finish(NetType::kSymmetric, NetSubType::kOtherAddress);
  } else if (reply.public_port != result_.public_port) {
    Finish(NetType::kSymmetric, NetSubType::kOtherPort);
  } else {
    Finish(NetType::kPortRestrictedCone);
  }
}

void NatCheckClient::Finish(NetType type, NetSubType sub_type) {
  result_.net_type = type;
  result_.net_sub_type = sub_type;
  Stop();
  loop_.QueueInLoop([completion = completion_, result = result_] { completion(result); });
}

}  // namespace zolcloud
