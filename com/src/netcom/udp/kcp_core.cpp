#include "udp/kcp_core.h"

#include <algorithm>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <utility>

namespace zolcloud::kcp {
namespace {

constexpr int kMinInterval = 10;
constexpr int kMaxInterval = 5000;
constexpr int32_t kClockJump = 10000;

constexpr uint32_t kMinRto = 100;
constexpr uint32_t kMinRtoNoDelay = 30;
constexpr int64_t kMaxRto = 60000;
// A segment's own time-out grows without limit; this keeps it comparable on a wrapping clock.
constexpr uint32_t kMaxSegmentRto = 1u << 30;

constexpr uint32_t kFastResendLimit = 5;
constexpr uint32_t kDeadLinkTransmissions = 20;
constexpr uint32_t kMinSlowStartThreshold = 2;
constexpr uint32_t kFirstProbeWait = 7000;
constexpr uint32_t kMaxProbeWait = 120000;

// How far `a` lies after `b`, for sequence numbers and times that wrap.
int32_t After(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b); }

bool IsClockJump(int32_t distance) { return distance >= kClockJump || distance < -kClockJump; }

}  // namespace

KcpCore::KcpCore(uint32_t conv, Output output, uint32_t first_sn)
    : conv_(conv), output_(std::move(output)), oldest_sn_(first_sn), expected_sn_(first_sn) {}

uint32_t KcpCore::MaxFragments() const { return std::min(send_window_ - 1, kMaxFragments); }

int KcpCore::KcpSend(const void* data, int length) {
  if (length < 0) return -1;
  const ByteView message(data, static_cast<size_t>(length));
  const size_t waiting = unsent_.size();

  ByteView top_up;
  if (stream_ && waiting > 0 && unsent_.back().data.size() < mss()) {
    top_up = message.Sub(0, mss() - unsent_.back().data.size());
  }
  const ByteView rest = message.Sub(top_up.size());
  const size_t count = std::max<size_t>((rest.size() + mss() - 1) / mss(), stream_ ? 0 : 1);
  if (count > MaxFragments()) return -2;

  try {
    for (size_t i = 0; i < count; ++i) {
      const ByteView piece = rest.Sub(i * mss(), mss());
      const auto following = static_cast<uint8_t>(stream_ ? 0 : count - 1 - i);
      unsent_.push_back({Bytes(piece.begin(), piece.end()), following});
    }
    if (!top_up.empty()) {
      Bytes& last = unsent_[waiting - 1].data;
      last.insert(last.end(), top_up.begin(), top_up.end());
    }
  } catch (const std::bad_alloc&) {
    unsent_.resize(waiting);
    return -2;
  }
  return 0;
}

int KcpCore::PeekSize() const {
  if (ready_.empty()) return -1;
  if (ready_.size() <= ready_.front().following) return -2;
  size_t size = 0;
  for (const Fragment& fragment : ready_) {
    size += fragment.data.size();
    if (size > kMaxMessageSize) return -3;
    if (fragment.following == 0) return static_cast<int>(size);
  }
  return -2;
}

bool KcpCore::IsReceiveBlocked() const {
  const int size = PeekSize();
  return size == -3 || (size == -2 && ready_.size() >= receive_window_);
}

int KcpCore::KcpRecv(void* buffer) {
  const int size = PeekSize();
  if (size < 0) return size;

  const bool was_full = ready_.size() >= receive_window_;
  auto* out = static_cast<uint8_t*>(buffer);
  for (bool last = false; !last; ready_.pop_front()) {
    const Fragment& fragment = ready_.front();
    out = std::copy(fragment.data.begin(), fragment.data.end(), out);
    last = fragment.following == 0;
    KcpLog(kLogRecv, "recv sn=%" PRIu32, expected_sn_ - static_cast<uint32_t>(ready_.size()));
  }
  PromoteArrived();
  if (was_full && ready_.size() < receive_window_) tell_window_ = true;
  return size;
}

int KcpCore::KcpInput(ByteView datagram) {
  KcpLog(kLogInput, "[RI] %zu bytes", datagram.size());
  if (datagram.size() < SegmentHead::kSize) return -1;

  const uint32_t oldest_before = oldest_sn_;
  std::optional<uint32_t> highest_ack;
  while (const auto head = DecodeSegmentHead(datagram)) {
    if (head->conv != conv_) return -1;
    const ByteView data = datagram.Sub(SegmentHead::kSize, head->len);
    if (data.size() < head->len) return -2;
    if (head->cmd < Command::kPush || head->cmd > Command::kWindowTell) return -3;
    datagram = datagram.Sub(SegmentHead::kSize + data.size());

    peer_window_ = head->wnd;
    AcknowledgeBefore(head->una);
    switch (head->cmd) {
      case Command::kPush:
        OnPush(*head, data);
        break;
      case Command::kAck:
        OnAck(*head);
        if (!highest_ack || After(head->sn, *highest_ack) > 0) highest_ack = head->sn;
        break;
      case Command::kWindowAsk:
        tell_window_ = true;
        KcpLog(kLogInProbe, "input probe");
        break;
      case Command::kWindowTell:
        KcpLog(kLogInWins, "input wins: %" PRIu32, peer_window_);
        break;
    }
  }

  if (highest_ack) CountSkipped(*highest_ack);
  if (oldest_sn_ != oldest_before) GrowCongestionWindow();
  return 0;
}

void KcpCore::OnAck(const SegmentHead& head) {
  const int32_t rtt = After(now_, head.ts);
  if (rtt >= 0) MeasureRoundTrip(rtt);
  const uint32_t index = head.sn - oldest_sn_;
  if (index < flights_.size()) {
    Acknowledge(flights_[index]);
    DropAcknowledged();
  }
  KcpLog(kLogInAck, "input ack: sn=%" PRIu32 " rtt=%" PRId32 " rto=%" PRIu32, head.sn, rtt, rto_);
}

void KcpCore::OnPush(const SegmentHead& head, ByteView data) {
  KcpLog(kLogInData, "input psh: sn=%" PRIu32 " ts=%" PRIu32, head.sn, head.ts);
  if (After(head.sn, expected_sn_ + receive_window_) >= 0) return;

  const uint32_t index = head.sn - expected_sn_;
  if (index < receive_window_) {
    if (index >= arrived_.size()) arrived_.resize(index + 1);
    if (!arrived_[index]) arrived_[index] = Fragment{Bytes(data.begin(), data.end()), head.frg};
    PromoteArrived();
  }
  // A repeat is acknowledged too: it shows that the first acknowledgement was lost.
  acks_.push_back({head.sn, head.ts});
}

void KcpCore::PromoteArrived() {
  while (!arrived_.empty() && arrived_.front() && ready_.size() < receive_window_) {
    ready_.push_back(std::move(*arrived_.front()));
    arrived_.pop_front();
    ++expected_sn_;
  }
}

void KcpCore::MeasureRoundTrip(int64_t rtt) {
  if (smoothed_rtt_ == 0) {
    smoothed_rtt_ = rtt;
    rtt_variation_ = rtt / 2;
  } else {
    rtt_variation_ = (3 * rtt_variation_ + std::abs(rtt - smoothed_rtt_)) / 4;
    smoothed_rtt_ = std::max<int64_t>((7 * smoothed_rtt_ + rtt) / 8, 1);
  }
  const int64_t estimate = smoothed_rtt_ + std::max<int64_t>(interval_, 4 * rtt_variation_);
  rto_ = static_cast<uint32_t>(std::min(std::max<int64_t>(min_rto_, estimate), kMaxRto));
}

void KcpCore::Acknowledge(Flight& flight) {
  if (!std::exchange(flight.acknowledged, true)) --unacknowledged_;
}

void KcpCore::AcknowledgeBefore(uint32_t sn) {
  while (!flights_.empty() && After(sn, oldest_sn_) > 0) {
    Acknowledge(flights_.front());
    DropAcknowledged();
  }
}

void KcpCore::DropAcknowledged() {
  while (!flights_.empty() && flights_.front().acknowledged) {
    flights_.pop_front();
    ++oldest_sn_;
  }
}

void KcpCore::CountSkipped(uint32_t acknowledged_sn) {
  const uint32_t earlier = acknowledged_sn - oldest_sn_;
  if (earlier >= flights_.size()) return;
  for (uint32_t i = 0; i < earlier; ++i) ++flights_[i].skipped;
}

void KcpCore::GrowCongestionWindow() {
  if (congestion_window_ >= peer_window_) return;
  const uint64_t segment = mss();
  uint64_t window = congestion_window_;
  if (window < slow_start_threshold_) {
    ++window;
    congestion_bytes_ += segment;
  } else {
    congestion_bytes_ = std::max(congestion_bytes_, segment);
    congestion_bytes_ += segment * segment / congestion_bytes_ + segment / 16;
    if (congestion_bytes_ >= (window + 1) * segment) {
      window = (congestion_bytes_ + segment - 1) / segment;
    }
  }
  if (window > peer_window_) {
    window = peer_window_;
    congestion_bytes_ = window * segment;
  }
  congestion_window_ = static_cast<uint32_t>(window);
}

void KcpCore::KcpUpdate(uint32_t now) {
  now_ = now;
  if (!std::exchange(started_, true) || IsClockJump(After(now, flush_at_))) flush_at_ = now;
  if (After(now, flush_at_) < 0) return;

  flush_at_ += interval_;
  if (After(now, flush_at_) >= 0) flush_at_ = now + interval_;
  KcpFlush();
}

uint32_t KcpCore::KcpCheck(uint32_t now) const {
  if (!started_ || IsClockJump(After(now, flush_at_))) return now;
  int32_t wait = std::min(After(flush_at_, now), static_cast<int32_t>(interval_));
  for (const Flight& flight : flights_) {
    if (!flight.acknowledged) wait = std::min(wait, After(flight.resend_at, now));
  }
  return now + static_cast<uint32_t>(std::max(wait, 0));
}

void KcpCore::KcpFlush() {
  if (!started_) return;
  WriteProbes(WriteAcks());
  WriteData();
  SendDatagram();
}

KcpCore::Ack KcpCore::WriteAcks() {
  Ack last{0, 0};
  for (const Ack& ack : acks_) {
    KcpLog(kLogOutAck, "out ack sn=%" PRIu32, ack.sn);
    Write(Command::kAck, ack.sn, ack.ts, {});
    last = ack;
  }
  acks_.clear();
  return last;
}

// Peers ignore the sn and ts of a probe. The protocol gives it those of the last acknowledgement
// before it in the same flush, or zeros.
void KcpCore::WriteProbes(const Ack& last_ack) {
  if (peer_window_ > 0) {
    probe_wait_ = 0;
  } else if (probe_wait_ == 0) {
    probe_wait_ = kFirstProbeWait;
    probe_at_ = now_ + probe_wait_;
  } else if (After(now_, probe_at_) >= 0) {
    probe_wait_ = std::min(probe_wait_ + probe_wait_ / 2, kMaxProbeWait);
    probe_at_ = now_ + probe_wait_;
    Write(Command::kWindowAsk, last_ack.sn, last_ack.ts, {});
  }
  if (std::exchange(tell_window_, false)) {
    Write(Command::kWindowTell, last_ack.sn, last_ack.ts, {});
  }
}

void KcpCore::WriteData() {
  uint32_t window = std::min(send_window_, peer_window_);
  if (congestion_control_) window = std::min(window, congestion_window_);
  while (flights_.size() < window && !unsent_.empty()) {
    flights_.emplace_back().fragment = std::move(unsent_.front());
    unsent_.pop_front();
    ++unacknowledged_;
  }

  bool timed_out = false;
  bool skipped = false;
  uint32_t next_sn = oldest_sn_;
  for (Flight& flight : flights_) {
    const uint32_t sn = next_sn++;
    const Due due = Schedule(flight);
    if (due == Due::kNo) continue;
    timed_out |= due == Due::kTimedOut;
    skipped |= due == Due::kSkipped;
    if (++flight.transmissions >= kDeadLinkTransmissions) dead_link_ = true;
    Write(Command::kPush, sn, now_, flight.fragment);
  }

  // A time-out starts the window afresh; a fast resend, where later data still arrives, halves it.
  if (timed_out) {
    slow_start_threshold_ = std::max(window / 2, kMinSlowStartThreshold);
    congestion_window_ = 1;
  } else if (skipped) {
    const auto in_flight = static_cast<uint32_t>(flights_.size());
    slow_start_threshold_ = std::max(in_flight / 2, kMinSlowStartThreshold);
    congestion_window_ = slow_start_threshold_ + fast_resend_;
  } else if (congestion_window_ == 0) {
    congestion_window_ = 1;
  } else {
    return;
  }
  congestion_bytes_ = uint64_t{congestion_window_} * mss();
}

// Tells why the segment is to be sent now, and if it is, sets the time of its next repeat.
KcpCore::Due KcpCore::Schedule(Flight& flight) {
  if (flight.acknowledged) return Due::kNo;
  if (flight.transmissions == 0) {
    flight.rto = rto_;
    flight.resend_at = now_ + rto_ + (nodelay_ == 0 ? rto_ / 8 : 0);
    return Due::kFirst;
  }
  if (After(now_, flight.resend_at) >= 0) {
    const uint32_t growth = nodelay_ == 0   ? std::max(flight.rto, rto_)
                            : nodelay_ == 1 ? flight.rto / 2
                                            : rto_ / 2;
    flight.rto = std::min(flight.rto + growth, kMaxSegmentRto);
    flight.resend_at = now_ + flight.rto;
    return Due::kTimedOut;
  }
  if (fast_resend_ > 0 && flight.skipped >= fast_resend_ &&
      flight.transmissions <= kFastResendLimit) {
    flight.skipped = 0;
    flight.resend_at = now_ + flight.rto;
    return Due::kSkipped;
  }
  return Due::kNo;
}

void KcpCore::Write(Command command, uint32_t sn, uint32_t ts, const Fragment& fragment) {
  const Bytes& data = fragment.data;
  if (datagram_.size() + SegmentHead::kSize + data.size() > mtu_) SendDatagram();

  const size_t free_window = receive_window_ - std::min<size_t>(ready_.size(), receive_window_);
  uint8_t head[SegmentHead::kSize];
  EncodeSegmentHead({conv_, command, fragment.following,
                     static_cast<uint16_t>(std::min<size_t>(free_window, UINT16_MAX)), ts, sn,
                     expected_sn_, static_cast<uint32_t>(data.size())},
                    head);
  datagram_.insert(datagram_.end(), std::begin(head), std::end(head));
  datagram_.insert(datagram_.end(), data.begin(), data.end());
}

void KcpCore::SendDatagram() {
  if (datagram_.empty()) return;
  KcpLog(kLogOutput, "[RO] %zu bytes", datagram_.size());
  output_(datagram_);
  datagram_.clear();
}

int KcpCore::KcpSetMtu(int mtu) {
  if (mtu < kMinMtu) return -1;
  try {
    datagram_.reserve(static_cast<size_t>(mtu));
  } catch (const std::bad_alloc&) {
    return -2;
  }
  mtu_ = static_cast<uint32_t>(mtu);
  return 0;
}

void KcpCore::KcpWndSize(int send, int receive) {
  if (send > 0) send_window_ = static_cast<uint32_t>(send);
  if (receive > 0) receive_window_ = std::max(static_cast<uint32_t>(receive), kMinReceiveWindow);
}

void KcpCore::KcpNoDelay(int nodelay, int interval, int resend, int nc) {
  if (nodelay >= 0) {
    nodelay_ = static_cast<uint32_t>(nodelay);
    min_rto_ = nodelay != 0 ? kMinRtoNoDelay : kMinRto;
  }
  if (interval >= 0) {
    interval_ = static_cast<uint32_t>(std::clamp(interval, kMinInterval, kMaxInterval));
  }
  if (resend >= 0) fast_resend_ = static_cast<uint32_t>(resend);
  if (nc >= 0) congestion_control_ = nc == 0;
}

void KcpCore::SetLogger(uint32_t mask, Logger logger) {
  log_mask_ = mask;
  logger_ = std::move(logger);
}

void KcpCore::KcpLog(uint32_t mask, const char* format, ...) const {
  if (!KcpCanLog(mask)) return;
  char text[1024];
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(text, sizeof text, format, arguments);
  va_end(arguments);
  logger_(text);
}

}  // namespace zolcloud::kcp
