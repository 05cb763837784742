#pragma once

#include <boost/enable_shared_from_this.hpp>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/socket_address.h"
#include "signalling/nat_check_message.h"
#include "signalling/timer_slot.h"
#include "signalling/url.h"
#include "toolkit/kymutex.h"

namespace zolcloud {

// The numbers are those that the signalling server is told.
enum class NetType : int32_t {
  kUnknown = 0,
  kPublic = 1,
  kFullCone = 2,
  kRestrictedCone = 3,
  kPortRestrictedCone = 4,
  kSymmetric = 5,
};
enum class NetSubType : int32_t { kNone = 0, kOtherAddress = 2, kOtherPort = 3 };

struct NatCheckResult {
  NetType net_type = NetType::kUnknown;
  NetSubType net_sub_type = NetSubType::kNone;
  std::string public_ip;  // empty when the server did not answer
  uint16_t public_port = 0;
  std::string server_ip;
  uint16_t server_port = 0;
  uint32_t round_trip_ms = 0;  // counted from the start of the check, not from the probe
};

// One check of how our UDP port looks from outside. The first phase learns the public address, and
// which of the server's three replies get through; when only the first does, a second phase asks
// whether the mapping stays the same. The server's name is looked up once per check, on the
// resolver's thread, so a slow name server holds up neither the loop nor the replies; no probe
// leaves until its answer is in. Owned by a shared pointer. Any thread may call.
class NatCheckClient : public boost::enable_shared_from_this<NatCheckClient> {
 public:
  // Called once on the base loop, under no lock, unless the check is stopped before it ends.
  using Completion = std::function<void(const NatCheckResult&)>;

  NatCheckClient(Url server, std::vector<std::string> local_ips, Completion completion);

  // Once. The probes leave from the KCP server's port.
  void StartAfter(double delay_ms);
  void Stop();

  // Replies to another check, or outside their phase, are ignored.
  void OnReply(const NatReply& reply);

  // What is known so far.
  NatCheckResult result() const;

 private:
  enum class State { kIdle, kArmed, kFirstPhase, kSecondPhase };

  void Start();
  void OnServerAddresses(int, const std::vector<std::string>& addresses);
  void SendProbe(NatPhase phase);

  // These are called under the lock.
  void BeginPhase(NatPhase phase);
  bool InPhase(NatPhase phase) const;
  void OnProbeReply(const NatReply& reply);
  void OnProbeReply2(const NatReply& reply);
  void CheckTimeOut();
  void Finish(NetType type, NetSubType sub_type = NetSubType::kNone);

  IEventLoop& loop_;
  const Url server_;
  const std::vector<std::string> local_ips_;
  const Completion completion_;

  mutable zolbase::CKYMutex mutex_;  // guards the rest; only the loop's queue and timers follow it
  State state_ = State::kIdle;
  uint64_t phase_start_ms_ = 0;
  uint32_t connection_id_ = 0;
  int look_up_id_ = 0;  // of the look-up that may still be queued, else 0
  std::optional<platform::SocketAddress> server_address_;  // none until the look-up has found it
  bool seen_1_ = false;                                    // by the sub-type of a first-phase reply
  bool seen_2_ = false;
  bool seen_3_ = false;
  NatCheckResult result_;
  TimerSlot timer_;
};

}  // namespace zolcloud
