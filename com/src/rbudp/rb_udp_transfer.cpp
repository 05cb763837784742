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
// More than one size can have: the rest wait for the answers to come.
constexpr size_t kMaxProbesInFlight = 16;
// A probe's answer is no longer expected once it is this much later than the round trip, half the
// time by which the answer to its repeat follows it; nor before the probe would be repeated.
constexpr uint64_t kProbeAnswerLatenessMs = kHeartbeatRepeatMs / 2;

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

// A probe that was lost, or whose answer was, would otherwise take every later answer for itself.
// Its answer may come after the repeat when the round trip is long, and must then still find it.
void ForgetUnanswerableProbes(LogicConn& conn, uint64_t now) {
  const uint64_t wait =
      std::max(kHeartbeatRepeatMs, conn.probe_round_trip + kProbeAnswerLatenessMs);
  auto& in_flight = conn.probes_in_flight;
  while (!in_flight.empty() && now - in_flight.front().sent >= wait) in_flight.pop_front();
}

// Every probe sent counts as the heartbeat of its time, so that one in flight is not sent again
// before its answer is due.
void SendProbe(RbUdpModule& module, LogicConn& conn, uint64_t now) {
  conn.heartbeat_stamp = now;
  ForgetUnanswerableProbes(conn, now);
  if (conn.probes_in_flight.size() < kMaxProbesInFlight) {
    conn.probes_in_flight.push_back({conn.probe_size, now});
  }
  ZOL_F_RB_UDP_SP_TestMss_SendBeartRequMsg(module, conn, conn.probe_size);
}

// The size of the probe that an answer stands for, 0 for none. An answer that carries the probe's
// bytes names it. A bare one, as peers send, is taken for the oldest probe whose answer can still
// come: while answers keep their order, and come no later than that, a late answer to a repeat
// counts for the size repeated, never for a larger one that may not pass.
int AnsweredProbeSize(LogicConn& conn, ByteView payload, uint64_t now) {
  ForgetUnanswerableProbes(conn, now);
  auto& in_flight = conn.probes_in_flight;
  auto answered = in_flight.begin();
  if (!payload.empty()) {
    answered = std::find_if(in_flight.begin(), in_flight.end(), [&payload](const auto& probe) {
      return probe.size == static_cast<int>(payload.size());
    });
  }
  if (answered == in_flight.end()) return 0;
  const int size = answered->size;
  conn.probe_round_trip = now >= answered->sent ? now - answered->sent : 0;
  in_flight.erase(answered);
  return size;
}

void TakeHeartbeatAnswer(RbUdpModule& module, LogicConn& conn, ByteView payload) {
  const uint64_t now = module.clock();
  if (conn.heartbeat_stamp) TakeRttSample(conn, now - *conn.heartbeat_stamp);
  conn.heartbeat_outstanding = false;
  if (!conn.probing) return;
  // Only the answer to the size now probed counts, and only once; a late one for a smaller size
  // says nothing new.
  if (AnsweredProbeSize(conn, payload, now) != conn.probe_size) return;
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
    // Those have failed, but an answer may still come for each, and must not count for another.
    for (auto& probe : conn.probes_in_flight) probe.size = LogicConn::Probe::kFailed;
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
