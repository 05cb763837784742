#include <algorithm>
#include <array>
#include <new>
#include <optional>

#include "rbudp/mem_mg.h"
#include "rbudp/rb_udp_internal.h"

namespace zolcloud {
namespace {

using Head = UdpDatagramHead;

constexpr uint64_t kMinRttMs = 10;
constexpr uint64_t kRtoInRtts = 3;
constexpr uint64_t kRtoGrowthLimitMs = 5000;
constexpr int kDuplicateAcksToResend = 3;
constexpr int kMaxResends = 500;

constexpr uint64_t kWindowTickMs = 1000;
constexpr int kMinWindowInMss = 7;
constexpr int kLossSecondsToBackOff = 3;
constexpr int kBackOffInMss = 3;
constexpr int kLossFreeSecondsForThreshold = 10;
constexpr int kThresholdStepsPerMss = 5;

// How long a FIN that has overtaken bytes of the stream waits for them: a few round trips.
constexpr uint64_t kFinHoldInRtts = 4;
constexpr uint64_t kLeastFinHoldMs = 500;
constexpr uint64_t kMostFinHoldMs = 3000;

constexpr uint64_t kHeartbeatRepeatMs = 4000;  // also of a probe
constexpr uint64_t kBusyHeartbeatMs = 2000;
constexpr uint64_t kIdleHeartbeatMs = 30'000;

constexpr int kProbeStep = 100;
constexpr int kLargestMss = 1420;
constexpr int kMissesToFailSize = 3;
constexpr int kFailedSizesToEndProbe = 3;
// A bare answer to a probe does not say which probe it answers. It is taken for one sent within the
// round trips that answers have shown, give or take half their spread, or half the shortest up to a
// limit, and never less than this. Half keeps the probe before out of reach, which was sent a round
// trip sooner; the limit keeps a repeat out of reach, which was sent 4 s sooner.
constexpr uint64_t kLeastProbeJitterMs = 5;
constexpr uint64_t kMostProbeJitterOfRoundTripMs = 250;
// A smaller probe stands for an answer within a wider range: the round trips seen so far span less
// than the path's, and a smaller probe taken for the present one makes the size found too large.
constexpr uint64_t kStandInSpreads = 3;  // halves of the spread
// A copy of an answer follows its original within this; answers are taken on passes up to 10 ms
// apart.
constexpr uint64_t kProbeAnswerCopyMs = 10;
// An answered probe may stand for a later answer from this long after its answer on: sooner, on a
// path whose round trip is as short, the late answer that its own may have been could not be told
// from the next probe's answer anyway.
constexpr uint64_t kAnsweredStandInAfterMs = 10;
// By then a size has been tried three times, so a longer round trip lets no size pass.
constexpr uint64_t kMostProbeRoundTripMs = kMissesToFailSize * kHeartbeatRepeatMs;
// An answer that comes when none is expected still finds its probe.
constexpr uint64_t kProbeAnswerLatenessMs = kHeartbeatRepeatMs / 2;
// A probe whose answer may still come is kept in mind for one repeat longer.
constexpr uint64_t kOpenProbeMemoryMs = kHeartbeatRepeatMs;
// On a path this short, repeats and answers do not overlap.
constexpr uint64_t kShortProbePathMs = kHeartbeatRepeatMs / 2;
// Far more than are sent in that time.
constexpr size_t kMaxProbesKept = 64;

// Far more than a window of real packets; it bounds the overhead of tiny ones.
constexpr size_t kMaxCachedSegments = 2048;

constexpr char kNotAppended[] = "ZOL_F_MEM_MG_AddDataToBuf fail.";
constexpr char kReceiver[] = "ZOL_F_RB_UDP_PR_DoRecvData_CONN_STATE_ESTABLISHED";
constexpr char kTimer[] = "ZOL_F_RB_UDP_PR_DoStateTimer_ESTABLISHED";

bool IsDue(const std::optional<uint64_t>& stamp, uint64_t now, uint64_t period) {
  return !stamp || now - *stamp >= period;
}

void SendAck(RbUdpModule& module, LogicConn& conn) {
  ZOL_F_RB_UDP_SP_SendLogicProPacket(module, conn, Head::kAck);
}

// Without the floor a fast path would bring the retransmission time down to 0, where every pass
// resends everything and no packet yields a sample again.
void TakeRttSample(LogicConn& conn, uint64_t sample) {
  conn.rtt = std::max(kMinRttMs, (7 * conn.rtt + sample) / 8);
}

void Resend(const char* function, RbUdpModule& module, LogicConn& conn, LogicConn::Packet& packet,
            uint64_t now) {
  if (!ZOL_F_RB_UDP_PR_SendRbUdpData(module, conn, packet.datagram, RbUdpSendKind::kData)) {
    RbUdpFail(function, "ZOL_F_RB_UDP_PR_SendRbUdpData fail.");
  }
  packet.last_sent = now;
  ++packet.times_resent;
  ++conn.retransmissions_in_second;
  conn.last_resent = now;
}

// --- Receiving

using Probe = LogicConn::Probe;

uint64_t Distance(uint64_t a, uint64_t b) { return a > b ? a - b : b - a; }

// A probe is forgotten once its answer can no longer come: no sooner than the longest round trip
// that lets a size pass, nor than 2 s after the longest that the link has shown, and one that no
// answer has been taken for, a repeat later still.
void ForgetOldProbes(LogicConn& conn, uint64_t now) {
  const uint64_t memory =
      std::max(kMostProbeRoundTripMs, conn.probe_most_round_trip + kProbeAnswerLatenessMs);
  auto& probes = conn.probes;
  while (!probes.empty()) {
    const Probe& oldest = probes.front();
    const bool may_come = !oldest.answered || oldest.guessed;
    if (now - oldest.sent < memory + (may_come ? kOpenProbeMemoryMs : 0)) return;
    probes.pop_front();
  }
}

// Every probe sent counts as the heartbeat of its time, so that one in flight is not sent again
// before its answer is due.
void SendProbe(RbUdpModule& module, LogicConn& conn, uint64_t now) {
  conn.heartbeat_stamp = now;
  ForgetOldProbes(conn, now);
  if (conn.probes.size() >= kMaxProbesKept) conn.probes.pop_front();
  Probe& probe = conn.probes.emplace_back();
  probe.size = conn.probe_size;
  probe.sent = now;
  probe.pass = module.passes;
  ZOL_F_RB_UDP_SP_TestMss_SendBeartRequMsg(module, conn, conn.probe_size);
}

// Probes of the list, in its order; no more are kept than it holds.
class ProbeRefs {
 public:
  void push_back(Probe* probe) { probes_[size_++] = probe; }
  bool empty() const { return size_ == 0; }
  Probe* front() const { return probes_[0]; }
  Probe* const* begin() const { return probes_.data(); }
  Probe* const* end() const { return probes_.data() + size_; }

 private:
  std::array<Probe*, kMaxProbesKept> probes_{};
  size_t size_ = 0;
};

uint64_t ProbeMargin(uint64_t least, uint64_t most) {
  return std::max({kLeastProbeJitterMs, (most - least) / 2,
                   std::min(least / 2, kMostProbeJitterOfRoundTripMs)});
}

// Before the first answer the range is the handshake's, from its first SYN and from its last, which
// went 500 ms apart: the round trip of the two that this one is near, the first preferred. Where
// the handshake took longer than a probe's repeat, a repeat may be answered about when a SYN sent
// that late would, so only the first counts.
std::optional<uint64_t> HandshakeRoundTripNear(const LogicConn& conn, uint64_t round_trip) {
  const auto near = [round_trip](uint64_t handshake) {
    return Distance(round_trip, handshake) <= ProbeMargin(handshake, handshake);
  };
  const uint64_t first = conn.probe_most_round_trip;
  const uint64_t last = conn.probe_least_round_trip;
  if (near(first)) return first;
  if (first < kHeartbeatRepeatMs && near(last)) return last;
  return std::nullopt;
}

// The range only widens, so that no answer that may belong to another probe narrows it. The first
// answer replaces the handshake's range, unless it may be the late answer of an older probe: then
// the handshake's round trip that it is near stays in the range.
void LearnProbeRoundTrip(LogicConn& conn, uint64_t round_trip, bool may_be_older) {
  round_trip = std::min(round_trip, kMostProbeRoundTripMs);
  if (!conn.probe_round_trip_measured) {
    const uint64_t base =
        may_be_older ? HandshakeRoundTripNear(conn, round_trip).value_or(conn.probe_most_round_trip)
                     : round_trip;
    conn.probe_round_trip_measured = true;
    conn.probe_least_round_trip = std::min(base, round_trip);
    conn.probe_most_round_trip = std::max(base, round_trip);
    return;
  }
  conn.probe_least_round_trip = std::min(conn.probe_least_round_trip, round_trip);
  conn.probe_most_round_trip = std::max(conn.probe_most_round_trip, round_trip);
}

// Whether a bare answer, as devices send, shows that the size now probed passes. Each probe has one
// answer, and copies are rare and come soon after their original. So the answer is taken for a
// present probe (one of the size now probed or larger, still unanswered) unless a smaller probe may
// stand for it: one unanswered whose round trip would fit, or one answered whose round trip would
// fit while a probe whose answer may still come was sent before that answer, which may have been
// its, late. Where no present probe's round trip fits, the answer is still a present probe's when
// no smaller probe's may still come and it cannot be a copy; otherwise it counts for nothing. Doubt
// costs a repeat of the probe, never a size that the path may not carry.
bool BareAnswerPassesProbe(const RbUdpModule& module, LogicConn& conn, uint64_t now) {
  const int size = conn.probe_size;
  const bool measured = conn.probe_round_trip_measured;
  const uint64_t least = conn.probe_least_round_trip;
  const uint64_t most = conn.probe_most_round_trip;
  const uint64_t margin = ProbeMargin(least, most);
  const uint64_t stand_in_margin = std::max(margin, (most - least) * kStandInSpreads / 2);
  const bool may_be_copy =
      conn.last_probe_answer && now - *conn.last_probe_answer <= kProbeAnswerCopyMs;
  conn.last_probe_answer = now;

  const auto round_trip = [now](const Probe& probe) { return now - probe.sent; };
  // Within one pass an answer may show no time at all, but it came before whatever the pass sent.
  const auto may_have_answered = [&](const Probe& probe) {
    return probe.sent < now || (probe.sent == now && probe.pass < module.passes);
  };
  const auto fits = [&](const Probe& probe, uint64_t by) {
    if (!may_have_answered(probe)) return false;
    if (!measured) return HandshakeRoundTripNear(conn, round_trip(probe)).has_value();
    return round_trip(probe) + by >= least && round_trip(probe) <= most + by;
  };
  const auto beyond_range = [&](const Probe* probe) {
    const uint64_t trip = round_trip(*probe);
    return trip < least ? least - trip : trip > most ? trip - most : 0;
  };
  const auto may_still_come = [](const Probe& probe) {
    return probe.Unanswered() || probe.guessed;
  };

  ProbeRefs present;
  ProbeRefs present_fitting;
  Probe* smaller_open = nullptr;  // the oldest
  bool smaller_guessed = false;
  bool stand_in = false;
  for (Probe& probe : conn.probes) {
    if (probe.size >= size) {
      if (probe.answered || !may_have_answered(probe)) continue;
      present.push_back(&probe);
      if (fits(probe, margin)) present_fitting.push_back(&probe);
      continue;
    }
    smaller_guessed = smaller_guessed || probe.guessed;
    if (probe.Unanswered() && !smaller_open) smaller_open = &probe;
    if (stand_in || !fits(probe, stand_in_margin)) continue;
    if (!probe.answered) {
      stand_in = !probe.maybe_answered;
    } else if (now - *probe.answered >= kAnsweredStandInAfterMs) {
      stand_in = std::any_of(conn.probes.begin(), conn.probes.end(), [&](const Probe& other) {
        return &other != &probe && may_still_come(other) && other.sent < *probe.answered;
      });
    }
  }

  // The answer's probe, oldest first, preferring one not thought answered already.
  const auto first_fresh = [](const ProbeRefs& probes) {
    const auto fresh = std::find_if(probes.begin(), probes.end(),
                                    [](const Probe* probe) { return !probe->maybe_answered; });
    return fresh != probes.end() ? *fresh : probes.front();
  };
  const auto take = [&](Probe* probe, const Probe* measure) {
    const bool older_open = std::any_of(
        conn.probes.begin(), conn.probes.end(),
        [&](const Probe& other) { return other.Unanswered() && other.sent < measure->sent; });
    probe->answered = now;
    LearnProbeRoundTrip(conn, round_trip(*measure), older_open);
    return true;
  };

  // The present probe whose round trip comes nearest the range; there must be one.
  const auto nearest_present = [&] {
    return *std::min_element(present.begin(), present.end(), [&](const Probe* a, const Probe* b) {
      return beyond_range(a) < beyond_range(b);
    });
  };
  const auto mark_nearest_maybe_answered = [&] {
    if (!present.empty()) nearest_present()->maybe_answered = true;
  };

  if (!present_fitting.empty()) {
    if (stand_in) return false;
    // On a path whose round trip varies by less than half of itself, an answer sooner than any
    // round trip shown, by more than a step of the clock, right after another, is rather a copy
    // of that one.
    if (may_be_copy && (most - least) * 2 < least &&
        std::all_of(present_fitting.begin(), present_fitting.end(),
                    [&](const Probe* probe) { return round_trip(*probe) + 1 < least; })) {
      mark_nearest_maybe_answered();
      return false;
    }
    if (measured) {
      Probe* probe = first_fresh(present_fitting);
      return take(probe, probe);
    }
    Probe* best = present_fitting.front();
    for (Probe* probe : present_fitting) {
      if (*HandshakeRoundTripNear(conn, round_trip(*probe)) >
          *HandshakeRoundTripNear(conn, round_trip(*best))) {
        best = probe;
      }
    }
    return take(best, best);
  }
  if (!present.empty() && !smaller_open && !smaller_guessed && !may_be_copy) {
    // Its round trip is unknown where the probe went more than once. The one nearest the range is
    // taken where the path is short, since repeats then go long after an answer was due; elsewhere
    // the oldest's, which widens the range the most.
    Probe* probe = first_fresh(present);
    const Probe* nearest = nearest_present();
    const bool short_path = measured && most + 2 * margin < kShortProbePathMs &&
                            round_trip(*nearest) < kShortProbePathMs;
    return take(probe, short_path ? nearest : probe);
  }
  if (may_be_copy) {
    // Either a copy, or the answer of the present probe whose round trip comes nearest.
    mark_nearest_maybe_answered();
    return false;
  }
  // No present probe's: taken for the oldest smaller one whose answer may still come, late.
  if (smaller_open) {
    smaller_open->answered = now;
    smaller_open->guessed = true;
  }
  return false;
}

// An answer that carries the probe's bytes names its size.
bool EchoedAnswerPassesProbe(LogicConn& conn, ByteView payload, uint64_t now) {
  const auto probe =
      std::find_if(conn.probes.begin(), conn.probes.end(), [&payload](const auto& probe) {
        return !probe.answered && probe.size == static_cast<int>(payload.size());
      });
  if (probe == conn.probes.end()) return false;
  probe->answered = now;
  return probe->size == conn.probe_size;
}

void TakeHeartbeatAnswer(RbUdpModule& module, LogicConn& conn, ByteView payload) {
  const uint64_t now = module.clock();
  if (conn.heartbeat_stamp) TakeRttSample(conn, now - *conn.heartbeat_stamp);
  conn.heartbeat_outstanding = false;
  if (!conn.probing) return;
  // Only an answer that shows the size now probed moves the probe on; one for a smaller size says
  // nothing new.
  ForgetOldProbes(conn, now);
  if (!(payload.empty() ? BareAnswerPassesProbe(module, conn, now)
                        : EchoedAnswerPassesProbe(conn, payload, now))) {
    return;
  }
  conn.mss = conn.probe_size;
  conn.probing = conn.mss < kLargestMss;
  if (!conn.probing) return;
  conn.probe_size += kProbeStep;
  conn.probe_misses = 0;
  SendProbe(module, conn, now);
}

int AppendInOrder(LogicConn& conn, ByteView payload) {
  if (!ZOL_F_MEM_MG_AddDataToBuf(conn.receive_buffer, payload)) return 0;
  conn.next_expected += static_cast<uint32_t>(payload.size());
  return 1;
}

// Takes the cached segments that are now in order, and discards those that have fallen behind.
void ZOL_F_RB_UDP_PR_DoRecvCacheDataList(LogicConn& conn) {
  while (!conn.receive_cache.empty()) {
    const auto& [sequence, payload] = *conn.receive_cache.begin();
    if (LogicConn::Precedes()(conn.next_expected, sequence)) return;
    if (sequence == conn.next_expected && !AppendInOrder(conn, payload)) {
      RbUdpFail(__func__, kNotAppended);
      return;
    }
    conn.cached_bytes -= payload.size();
    conn.receive_cache.erase(conn.receive_cache.begin());
  }
}

// A segment for which the cache has no room is left for the peer to send again.
int ZOL_F_RB_UDP_PR_AddRecvDataToRecvCacheList(LogicConn& conn, uint32_t sequence,
                                               ByteView payload) {
  if (conn.receive_cache.count(sequence) != 0 || conn.receive_cache.size() >= kMaxCachedSegments ||
      conn.cached_bytes + payload.size() > LogicConn::kReceiveWindow) {
    return 1;
  }
  Bytes copy;
  if (!ZOL_F_MEM_MG_SetDataToBuf(copy, payload)) {
    return RbUdpFail(__func__, "ZOL_F_MEM_MG_SetDataToBuf fail.");
  }
  try {
    conn.receive_cache.emplace(sequence, std::move(copy));
  } catch (const std::bad_alloc&) {
    return RbUdpFail(__func__, "malloc fail.");
  }
  conn.cached_bytes += payload.size();
  return 1;
}

// Whether the packet is to be acknowledged.
bool TakeData(RbUdpModule& module, LogicConn& conn, uint32_t sequence, ByteView payload) {
  if (payload.empty()) return RbUdpPeerFail(module, kReceiver, "iSjDataLen <= 0.");
  const uint32_t ahead = sequence - conn.next_expected;
  if (ahead >= LogicConn::kReceiveWindow) return true;
  if (conn.app_closed) {
    // A peer that cannot get rid of its data may stop taking ours. Nobody reads it any more, so
    // gaps do not matter.
    conn.next_expected = sequence + static_cast<uint32_t>(payload.size());
    return true;
  }
  if (ahead > 0) {
    return ZOL_F_RB_UDP_PR_AddRecvDataToRecvCacheList(conn, sequence, payload) ||
           RbUdpFail(kReceiver, "ZOL_F_RB_UDP_PR_AddRecvDataToRecvCacheList fail.");
  }
  if (!AppendInOrder(conn, payload)) return RbUdpFail(kReceiver, kNotAppended);
  ZOL_F_RB_UDP_PR_DoRecvCacheDataList(conn);
  return RaiseRbUdpEvent(module, conn, RbUdpEvent::kDataAvailable) ||
         RbUdpFail(kReceiver, "ZOL_F_RB_UDP_PR_SubmitDataToUpApp fail.");
}

// --- Timers

// The threshold comes down to below the window that held for ten loss-free seconds before the run
// of losses began: the count of loss-free seconds is the one that the run broke.
void ShrinkWindow(LogicConn& conn) {
  const int least = kMinWindowInMss * conn.mss;
  if (conn.send_window > least) conn.send_window -= conn.mss;
  if (conn.loss_seconds == 0) conn.loss_free_before_losses = conn.loss_free_seconds;
  if (++conn.loss_seconds >= kLossSecondsToBackOff) {
    conn.loss_seconds = 0;
    conn.growth_factor = 1;
    if (conn.loss_free_before_losses >= kLossFreeSecondsForThreshold) {
      conn.window_threshold = conn.send_window - conn.mss;
    }
    conn.loss_free_before_losses = 0;
    conn.send_window = std::max(conn.send_window - kBackOffInMss * conn.mss, least);
  }
  conn.loss_free_seconds = 0;
}

void GrowWindow(LogicConn& conn) {
  ++conn.loss_free_seconds;
  conn.loss_seconds = 0;
  if (conn.send_window < conn.window_threshold - conn.mss) {
    conn.send_window += conn.mss * conn.growth_factor;
  } else if (conn.window_threshold < LogicConn::kMaxWindowThreshold) {
    conn.window_threshold += conn.mss / kThresholdStepsPerMss;
  }
}

void AdjustWindow(LogicConn& conn, uint64_t now) {
  if (!IsDue(conn.tick_stamp, now, kWindowTickMs)) return;
  conn.tick_stamp = now;
  if (conn.first_sends_in_second > 0) {
    conn.retransmissions_in_second > 0 ? ShrinkWindow(conn) : GrowWindow(conn);
  }
  conn.first_sends_in_second = 0;
  conn.retransmissions_in_second = 0;
}

void RunProbe(RbUdpModule& module, LogicConn& conn, uint64_t now) {
  if (!IsDue(conn.heartbeat_stamp, now, kHeartbeatRepeatMs)) return;
  if (conn.heartbeat_stamp && ++conn.probe_misses >= kMissesToFailSize) {
    conn.probing = ++conn.failed_probe_sizes < kFailedSizesToEndProbe;
    conn.probe_misses = 0;
    conn.probe_size -= kProbeStep;
  }
  SendProbe(module, conn, now);
}

void RunHeartbeat(RbUdpModule& module, LogicConn& conn, uint64_t now) {
  uint64_t period = conn.waiting_bytes > 0 ? kBusyHeartbeatMs : kIdleHeartbeatMs;
  if (conn.heartbeat_outstanding) period = kHeartbeatRepeatMs;
  if (!IsDue(conn.heartbeat_stamp, now, period)) return;
  ZOL_F_RB_UDP_SP_SendBeartRequMsg(module, conn);
  conn.heartbeat_stamp = now;
  if (!conn.heartbeat_outstanding) conn.heartbeat_time = now;
  conn.heartbeat_outstanding = true;
}

// A closed connection also gives up on a peer that answers heartbeats but takes no data.
bool HasTimedOut(const LogicConn& conn, uint64_t now) {
  return (conn.heartbeat_outstanding && now - conn.heartbeat_time >= kHeartbeatTimeoutMs) ||
         (conn.app_closed && now - conn.state_stamp >= kHeartbeatTimeoutMs);
}

// The packets get a fresh allowance, or they would never be sent again and the stream would hang.
void LiftStall(LogicConn& conn) {
  conn.stalled = false;
  for (auto& packet : conn.send_list) packet.times_resent = std::min(packet.times_resent, 1);
}

void Retransmit(RbUdpModule& module, LogicConn& conn, uint64_t now) {
  for (auto& packet : conn.send_list) {
    if (now - packet.last_sent < packet.retransmission_time) continue;
    packet.last_sent = now;
    if (conn.stalled) continue;
    if (packet.times_resent < kMaxResends) {
      if (packet.retransmission_time < kRtoGrowthLimitMs) packet.retransmission_time += conn.rtt;
      Resend(kTimer, module, conn, packet, now);
    } else {
      conn.stalled = true;
      if (!conn.heartbeat_outstanding) conn.heartbeat_stamp.reset();
    }
  }
}

}  // namespace

int ZOL_F_RB_UDP_SendData(RbUdpModule* module, uint32_t id, ByteView data) {
  if (!module) return RbUdpFail(__func__, "in_hRbUdpModule error.");
  if (!data.data() || data.empty()) {
    return RbUdpFail(__func__, "in_pSendDataBuf or in_iSendDataLen error.");
  }
  LogicConn* conn = ZOL_F_RB_UDP_FindLogicConn(*module, id);
  if (!conn) return RbUdpFail(__func__, "ZOL_F_MIT_QueryDataItemByDataId fail.");
  if (conn->app_closed) return RbUdpFail(__func__, "bIfAppCloseConn is TRUE.");
  for (size_t offset = 0; offset < data.size(); offset += conn->mss) {
    if (!ZOL_F_RB_UDP_PR_SendSjDataPacket(*conn, data.Sub(offset, conn->mss))) {
      return RbUdpFail(__func__, "ZOL_F_RB_UDP_PR_SendSjDataPacket fail.");
    }
  }
  ZOL_F_RB_UDP_PR_DoWaitSendList(*module, *conn);
  return 1;
}

size_t ZOL_F_RB_UDP_RecvData(RbUdpModule& module, uint32_t id, uint8_t* out, size_t capacity) {
  LogicConn* conn = ZOL_F_RB_UDP_FindLogicConn(module, id);
  if (!conn || conn->app_closed) return 0;
  const size_t size = std::min(capacity, conn->receive_buffer.size());
  std::copy_n(conn->receive_buffer.begin(), size, out);
  return ZOL_F_MEM_MG_BufInsideCopy(conn->receive_buffer, size) ? size : 0;
}

int ZOL_F_RB_UDP_PR_SendSjDataPacket(LogicConn& conn, ByteView payload) {
  if (payload.empty()) return RbUdpFail(__func__, "in_pSjDataBuf or in_iSjDataLen error.");
  try {
    LogicConn::Packet packet;
    packet.payload_size = static_cast<int>(payload.size());
    packet.datagram.reserve(Head::kSize + payload.size());
    packet.datagram.resize(Head::kSize);
    packet.datagram.insert(packet.datagram.end(), payload.begin(), payload.end());
    conn.wait_list.push_back(std::move(packet));
  } catch (const std::bad_alloc&) {
    return RbUdpFail(__func__, "malloc fail.");
  }
  conn.waiting_bytes += static_cast<int64_t>(payload.size());
  return 1;
}

void ZOL_F_RB_UDP_PR_DoWaitSendList(RbUdpModule& module, LogicConn& conn) {
  // A head is filled in once, so it must wait for the peer's id.
  while (conn.state == CONN_STATE_ESTABLISHED && !conn.wait_list.empty() &&
         conn.bytes_in_flight + conn.wait_list.front().payload_size < conn.send_window) {
    auto& packet = conn.send_list.emplace_back(std::move(conn.wait_list.front()));
    conn.wait_list.pop_front();
    SealRbUdpDatagram(MakeRbUdpHead(conn, Head::kAck | Head::kData), packet.datagram.data(),
                      packet.datagram.size());
    packet.sequence = conn.next_sequence;
    packet.last_sent = module.clock();
    packet.retransmission_time = kRtoInRtts * conn.rtt;
    ZOL_F_RB_UDP_PR_SendRbUdpData(module, conn, packet.datagram, RbUdpSendKind::kData);
    ++conn.first_sends_in_second;
    conn.bytes_in_flight += packet.payload_size;
    conn.waiting_bytes -= packet.payload_size;
    conn.next_sequence += packet.payload_size;
  }
  if (conn.send_blocked && conn.CanTakeData()) {
    RaiseRbUdpEvent(module, conn, RbUdpEvent::kSendSpace);
  }
  conn.send_blocked = !conn.CanTakeData();
}

void ZOL_F_RB_UDP_PR_DoSendList(RbUdpModule& module, LogicConn& conn, uint32_t ack) {
  const uint64_t now = module.clock();
  if (!conn.send_list.empty()) {
    auto& first = conn.send_list.front();
    if (first.sequence == ack && first.times_resent == 0 &&
        ++first.duplicate_acks >= kDuplicateAcksToResend) {
      first.duplicate_acks = 0;
      Resend(__func__, module, conn, first, now);
    }
  }
  while (!conn.send_list.empty()) {
    const auto& packet = conn.send_list.front();
    const uint32_t covered = ack - packet.sequence;
    if (covered == 0 || covered > static_cast<uint32_t>(conn.bytes_in_flight)) break;
    if (covered == static_cast<uint32_t>(packet.payload_size) && packet.times_resent == 0) {
      TakeRttSample(conn, std::max<uint64_t>(1, now - packet.last_sent));
      conn.TakeLeastRtt(now - packet.last_sent);
    }
    conn.bytes_in_flight -= packet.payload_size;
    conn.send_list.pop_front();
    conn.state_stamp = now;  // a closed connection waits for as long as its data moves
  }
  ZOL_F_RB_UDP_PR_DoWaitSendList(module, conn);
  FinishRbUdpClose(module, conn);
}

namespace {

// A FIN carries the sequence that follows the peer's last byte, and may overtake bytes, which the
// peer does not send again once it has closed. So it waits for them, for a while.
void TakeFin(RbUdpModule& module, LogicConn& conn, uint32_t sequence) {
  if (LogicConn::Precedes()(conn.next_expected, sequence)) {
    if (!conn.fin_sequence) conn.fin_stamp = module.clock();
    conn.fin_sequence = sequence;
    return;
  }
  conn.fin_sequence.reset();
  SendAck(module, conn);
  ZOL_F_RB_UDP_PR_DeleteLogicConnData(module, conn);
}

// The bytes that the FIN overtook have come. The owner takes them before the connection goes.
bool TakeFinOnceWhole(RbUdpModule& module, LogicConn& conn) {
  if (!conn.fin_sequence || LogicConn::Precedes()(conn.next_expected, *conn.fin_sequence)) {
    return false;
  }
  if (conn.receive_buffer.empty()) TakeFin(module, conn, *conn.fin_sequence);
  return true;
}

uint64_t FinHoldMs(const LogicConn& conn) {
  return std::clamp(kFinHoldInRtts * conn.rtt, kLeastFinHoldMs, kMostFinHoldMs);
}

}  // namespace

void ZOL_F_RB_UDP_PR_DoRecvData_CONN_STATE_ESTABLISHED(RbUdpModule& module, LogicConn& conn,
                                                       const UdpDatagramHead& head,
                                                       ByteView payload) {
  if (head.Has(Head::kHeartbeat | Head::kAck)) {
    TakeHeartbeatAnswer(module, conn, payload);
  } else if (head.Has(Head::kHeartbeat)) {
    ZOL_F_RB_UDP_SP_SendBeartRespMsg(module, conn);
  } else if (head.Has(Head::kSyn | Head::kAck)) {
    SendAck(module, conn);  // the one that ended our handshake was lost
  } else if (head.Has(Head::kFin)) {
    return TakeFin(module, conn, head.sequence);
  } else {
    conn.peer_window = head.window;
    if (head.Has(Head::kData) && TakeData(module, conn, head.sequence, payload)) {
      SendAck(module, conn);
    }
  }
  if (head.Has(Head::kAck)) ZOL_F_RB_UDP_PR_DoSendList(module, conn, head.acknowledgement);
  TakeFinOnceWhole(module, conn);
}

void ZOL_F_RB_UDP_PR_DoStateTimer_ESTABLISHED(RbUdpModule& module, LogicConn& conn) {
  const uint64_t now = module.clock();
  AdjustWindow(conn, now);
  if (HasTimedOut(conn, now)) {
    RbUdpFail(__func__, "heartbeat timeout, closeconnect.");
    conn.fell_silent = true;
    ZOL_F_RB_UDP_SP_SendLogicProPacket(module, conn, Head::kRst);
    return ZOL_F_RB_UDP_PR_DeleteLogicConnData(module, conn);
  }
  if (TakeFinOnceWhole(module, conn)) return;
  if (conn.fin_sequence && now - conn.fin_stamp >= FinHoldMs(conn)) {
    RbUdpFail(__func__, "bytes before the peer's FIN are missing, resetconnect.");
    ZOL_F_RB_UDP_SP_SendLogicProPacket(module, conn, Head::kRst);
    return ZOL_F_RB_UDP_PR_DeleteLogicConnData(module, conn);
  }
  conn.probing ? RunProbe(module, conn, now) : RunHeartbeat(module, conn, now);
  if (conn.stalled && !conn.probing && !conn.heartbeat_outstanding) LiftStall(conn);
  Retransmit(module, conn, now);
}

std::optional<LossReport> DecodeLossReport(ByteView payload) {
  enum Word { kType, kSelector, kSent, kUnused, kReset, kValue, kWordCount };
  constexpr uint32_t kLossReportType = 7;
  const auto word = [payload](Word index) { return LoadLe32(payload.data() + 4 * index); };
  if (payload.size() < 4 * kWordCount || word(kType) != kLossReportType) return std::nullopt;
  return LossReport{word(kSelector) != 0, word(kSent), word(kReset) != 0, word(kValue)};
}

void ZOL_F_RB_UDP_PR_UpdateLossStat(RbUdpStatistics& statistics, const LossReport& report) {
  RbUdpStatistics::Loss& loss = statistics.loss;
  if (report.reset) {
    statistics.received = 0;
    loss = {};
  } else {
    const uint32_t received = statistics.received - loss.received_at_report;
    const uint32_t base = std::max(report.sent - loss.peer_sent_at_report, received);
    loss.percent = base > 0 ? static_cast<int>(uint64_t{base - received} * 100 / base) : 0;
    loss.received_in_interval = received;
    loss.peer_sent_in_interval = base;
    loss.received_at_report = statistics.received;
    loss.peer_sent_at_report = report.sent;
  }
  loss.peer_value = report.value;
}

}  // namespace zolcloud
