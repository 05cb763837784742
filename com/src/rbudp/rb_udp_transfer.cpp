#include <algorithm>
#include <new>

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
// A copy of an answer may follow it. A probe that has been answered still counts as one that a
// later answer may stand for, from this long after its answer: sooner, on a path whose round trip
// is as short, the copy and the next probe's answer cannot be told apart. Answers are taken on
// passes up to 10 ms apart, at either end, so on a short path the round trips that they show vary
// by as much, and a shorter wait would doubt every answer there.
constexpr uint64_t kProbeAnswerCopyMs = 10;
// By then a size has been tried three times, so a longer round trip lets no size pass.
constexpr uint64_t kMostProbeRoundTripMs = kMissesToFailSize * kHeartbeatRepeatMs;
// An answer that comes when none is expected still finds its probe, and counts for nothing.
constexpr uint64_t kProbeAnswerLatenessMs = kHeartbeatRepeatMs / 2;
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

// A probe is forgotten once its answer can no longer come: no sooner than the longest round trip
// that lets a size pass, nor than 2 s after the longest that the link has shown.
void ForgetOldProbes(LogicConn& conn, uint64_t now) {
  const uint64_t memory =
      std::max(kMostProbeRoundTripMs, conn.probe_most_round_trip + kProbeAnswerLatenessMs);
  auto& probes = conn.probes;
  while (!probes.empty() && now - probes.front().sent >= memory) probes.pop_front();
}

// Every probe sent counts as the heartbeat of its time, so that one in flight is not sent again
// before its answer is due.
void SendProbe(RbUdpModule& module, LogicConn& conn, uint64_t now) {
  conn.heartbeat_stamp = now;
  ForgetOldProbes(conn, now);
  if (conn.probes.size() >= kMaxProbesKept) conn.probes.pop_front();
  conn.probes.push_back({conn.probe_size, now, std::nullopt});
  ZOL_F_RB_UDP_SP_TestMss_SendBeartRequMsg(module, conn, conn.probe_size);
}

// The range only widens, so that no answer that may belong to another probe narrows it.
void WidenProbeRoundTrip(LogicConn& conn, uint64_t round_trip) {
  round_trip = std::min(round_trip, kMostProbeRoundTripMs);
  conn.probe_round_trip_measured = true;
  conn.probe_least_round_trip = std::min(conn.probe_least_round_trip, round_trip);
  conn.probe_most_round_trip = std::max(conn.probe_most_round_trip, round_trip);
}

// The first answer replaces the handshake's round trip, which is measured from the first SYN and so
// may be too long, unless it may be the late answer of an older probe.
void LearnProbeRoundTrip(LogicConn& conn, uint64_t round_trip, bool may_be_older) {
  if (conn.probe_round_trip_measured || may_be_older) return WidenProbeRoundTrip(conn, round_trip);
  conn.probe_round_trip_measured = true;
  conn.probe_least_round_trip = conn.probe_most_round_trip =
      std::min(round_trip, kMostProbeRoundTripMs);
}

// Whether a bare answer, as devices send, shows that the size now probed passes. It may stand for
// any probe sent within the round trips that the link has shown, answered or not, since it may be
// a copy or a late one; it shows the size only when each of those probes was of that size or
// larger. One that no such probe explains widens the range to the oldest probe still unanswered,
// for which it is taken: then later answers doubt more, and cost a repeat rather than count for a
// probe that was not answered.
bool BareAnswerPassesProbe(LogicConn& conn, uint64_t now) {
  const uint64_t least = conn.probe_least_round_trip;
  const uint64_t most = conn.probe_most_round_trip;
  const uint64_t jitter = std::max({kLeastProbeJitterMs, (most - least) / 2,
                                    std::min(least / 2, kMostProbeJitterOfRoundTripMs)});
  const uint64_t earliest = least > jitter ? least - jitter : 0;
  const uint64_t latest = most + jitter;
  LogicConn::Probe* taken = nullptr;
  size_t explaining = 0;
  int smallest = conn.probe_size;
  uint64_t longest = 0;
  for (auto& probe : conn.probes) {
    const uint64_t round_trip = now - probe.sent;
    if (round_trip < earliest || round_trip > latest) continue;
    if (probe.answered && now - *probe.answered < kProbeAnswerCopyMs) continue;
    ++explaining;
    smallest = std::min(smallest, probe.size);
    longest = std::max(longest, round_trip);
    if (!taken && !probe.answered) taken = &probe;
  }
  if (explaining == 0) {
    // Before the first answer, while every probe is of the size now probed, it can stand for no
    // other: so a handshake that took long, its first packets lost, does not cost a repeat.
    const bool first = !conn.probe_round_trip_measured;
    const bool one_size =
        std::all_of(conn.probes.begin(), conn.probes.end(),
                    [&](const auto& probe) { return probe.size == conn.probe_size; });
    const auto oldest = std::find_if(conn.probes.begin(), conn.probes.end(),
                                     [](const auto& probe) { return !probe.answered; });
    if (oldest == conn.probes.end()) return false;
    oldest->answered = now;
    LearnProbeRoundTrip(conn, now - oldest->sent, /*may_be_older=*/false);
    return first && one_size;
  }
  if (taken) taken->answered = now;
  if (explaining == 1) {
    const bool older_unanswered =
        taken && std::any_of(conn.probes.begin(), conn.probes.end(), [&](const auto& probe) {
          return !probe.answered && probe.sent < taken->sent;
        });
    LearnProbeRoundTrip(conn, longest, older_unanswered);
  } else {
    conn.probe_most_round_trip = std::max(most, std::min(longest, kMostProbeRoundTripMs));
  }
  return smallest >= conn.probe_size;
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
  if (!(payload.empty() ? BareAnswerPassesProbe(conn, now)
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
