#include "standin/strict_kcp.h"

#include <algorithm>

namespace standin {
namespace {

using zolcloud::ByteView;

constexpr int32_t kRtoNoDelay = 30;
constexpr int32_t kRtoMin = 100;
constexpr int32_t kRtoMax = 60000;
constexpr uint32_t kAskSend = 1;  // a window probe is due
constexpr uint32_t kAskTell = 2;  // our window is to be told
constexpr uint32_t kThreshMin = 2;
constexpr uint32_t kProbeInit = 7000;
constexpr uint32_t kProbeLimit = 120000;
constexpr size_t kMaxFragmentCount = 255;  // what the frg byte can tell
// Fragments of an oversized message sent for the first time in one flush.
constexpr size_t kOversizedBurst = 64;

// Times are compared on a circle of 2^32 milliseconds.
int32_t Diff(uint32_t later, uint32_t earlier) { return static_cast<int32_t>(later - earlier); }

}  // namespace

std::optional<KcpSegmentHead> DecodeKcpSegmentHead(ByteView bytes) {
  if (bytes.size() < KcpSegmentHead::kSize) return std::nullopt;
  const uint8_t* p = bytes.data();
  KcpSegmentHead head;
  head.conv = zolcloud::LoadLe32(p);
  head.cmd = p[4];
  head.frg = p[5];
  head.wnd = zolcloud::LoadLe16(p + 6);
  head.ts = zolcloud::LoadLe32(p + 8);
  head.sn = zolcloud::LoadLe32(p + 12);
  head.una = zolcloud::LoadLe32(p + 16);
  head.len = zolcloud::LoadLe32(p + 20);
  return head;
}

void EncodeKcpSegmentHead(const KcpSegmentHead& head, uint8_t* p) {
  zolcloud::StoreLe32(p, head.conv);
  p[4] = head.cmd;
  p[5] = head.frg;
  zolcloud::StoreLe16(p + 6, head.wnd);
  zolcloud::StoreLe32(p + 8, head.ts);
  zolcloud::StoreLe32(p + 12, head.sn);
  zolcloud::StoreLe32(p + 16, head.una);
  zolcloud::StoreLe32(p + 20, head.len);
}

StrictKcp::StrictKcp(uint32_t conv, Output output) : conv_(conv), output_(std::move(output)) {
  buffer_.reserve(mtu_);
}

int StrictKcp::Send(const uint8_t* data, int length) {
  if (length < 0) return -1;
  const auto size = static_cast<uint32_t>(length);
  const uint32_t count = size <= mss_ ? 1 : (size + mss_ - 1) / mss_;
  if (count >= kReceiveWindow) return -2;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t piece = std::min(size - i * mss_, mss_);
    Segment segment;
    segment.data.assign(data + i * mss_, data + i * mss_ + piece);
    segment.head.len = piece;
    segment.head.frg = static_cast<uint8_t>(count - i - 1);
    snd_queue_.push_back(std::move(segment));
  }
  return 0;
}

bool StrictKcp::SendOversized(ByteView data) {
  if (data.empty()) return false;
  const size_t count = (data.size() + mss_ - 1) / mss_;
  if (count > rmt_wnd_) return false;
  for (size_t i = 0; i < count; ++i) {
    const ByteView piece = data.Sub(i * mss_, mss_);
    Segment segment;
    segment.data.assign(piece.begin(), piece.end());
    segment.head = {conv_,    KcpSegmentHead::kPush,
                    0,        0,
                    current_, snd_nxt_++,
                    rcv_nxt_, static_cast<uint32_t>(piece.size())};
    const size_t left = count - i - 1;
    segment.head.frg =
        static_cast<uint8_t>(i == 0 ? kMaxFragmentCount : std::min(left, kMaxFragmentCount));
    segment.rto = static_cast<uint32_t>(rx_rto_);
    segment.past_window = true;
    segment.held = i == 0;
    snd_buf_.push_back(std::move(segment));
  }
  return true;
}

int StrictKcp::PeekSize() const {
  if (rcv_queue_.empty()) return -1;
  const Segment& first = rcv_queue_.front();
  if (first.head.frg == 0) return static_cast<int>(first.head.len);
  if (rcv_queue_.size() < first.head.frg + size_t{1}) return -1;
  size_t length = 0;
  for (const Segment& segment : rcv_queue_) {
    length += segment.head.len;
    if (segment.head.frg == 0) break;
  }
  return static_cast<int>(length);
}

uint32_t StrictKcp::StalledFragments() const {
  if (rcv_queue_.size() < rcv_wnd_ || PeekSize() >= 0) return 0;
  return rcv_queue_.front().head.frg + 1u;
}

int StrictKcp::Recv(uint8_t* buffer, int capacity) {
  if (rcv_queue_.empty()) return -1;
  const int size = PeekSize();
  if (size < 0) return -2;
  if (size > capacity) return -3;
  const bool recover = rcv_queue_.size() >= rcv_wnd_;
  int length = 0;
  while (!rcv_queue_.empty()) {
    Segment& segment = rcv_queue_.front();
    std::copy(segment.data.begin(), segment.data.end(), buffer + length);
    length += static_cast<int>(segment.head.len);
    const uint8_t fragment = segment.head.frg;
    rcv_queue_.pop_front();
    if (fragment == 0) break;
  }
  MoveReceived();
  // The peer stopped at our closed window, and waits to hear that it is open again.
  if (rcv_queue_.size() < rcv_wnd_ && recover) probe_ |= kAskTell;
  return length;
}

void StrictKcp::MoveReceived() {
  while (!rcv_buf_.empty() && rcv_buf_.front().head.sn == rcv_nxt_ &&
         rcv_queue_.size() < rcv_wnd_) {
    rcv_queue_.splice(rcv_queue_.end(), rcv_buf_, rcv_buf_.begin());
    ++rcv_nxt_;
  }
}

void StrictKcp::UpdateAck(int32_t rtt) {
  if (rx_srtt_ == 0) {
    rx_srtt_ = rtt;
    rx_rttval_ = rtt / 2;
  } else {
    const int32_t delta = rtt > rx_srtt_ ? rtt - rx_srtt_ : rx_srtt_ - rtt;
    rx_rttval_ = (3 * rx_rttval_ + delta) / 4;
    rx_srtt_ = std::max((7 * rx_srtt_ + rtt) / 8, 1);
  }
  const int32_t rto = rx_srtt_ + std::max(static_cast<int32_t>(interval_), 4 * rx_rttval_);
  rx_rto_ = std::clamp(rto, rx_minrto_, kRtoMax);
}

void StrictKcp::ShrinkBuf() { snd_una_ = snd_buf_.empty() ? snd_nxt_ : snd_buf_.front().head.sn; }

void StrictKcp::ParseAck(uint32_t sn) {
  if (Diff(sn, snd_una_) < 0 || Diff(sn, snd_nxt_) >= 0) return;
  for (auto it = snd_buf_.begin(); it != snd_buf_.end(); ++it) {
    if (sn == it->head.sn) {
      snd_buf_.erase(it);
      break;
    }
    if (Diff(sn, it->head.sn) < 0) break;
  }
}

void StrictKcp::ParseUna(uint32_t una) {
  while (!snd_buf_.empty() && Diff(una, snd_buf_.front().head.sn) > 0) snd_buf_.pop_front();
}

void StrictKcp::ParseFastAck(uint32_t sn) {
  if (Diff(sn, snd_una_) < 0 || Diff(sn, snd_nxt_) >= 0) return;
  for (Segment& segment : snd_buf_) {
    if (Diff(sn, segment.head.sn) < 0) break;
    if (sn != segment.head.sn) ++segment.fastack;
  }
}

void StrictKcp::ParseData(Segment segment) {
  const uint32_t sn = segment.head.sn;
  if (Diff(sn, rcv_nxt_ + rcv_wnd_) >= 0 || Diff(sn, rcv_nxt_) < 0) return;
  auto after = rcv_buf_.end();
  bool repeat = false;
  while (after != rcv_buf_.begin()) {
    const auto before = std::prev(after);
    if (before->head.sn == sn) {
      repeat = true;
      break;
    }
    if (Diff(sn, before->head.sn) > 0) break;
    after = before;
  }
  if (!repeat) rcv_buf_.insert(after, std::move(segment));
  MoveReceived();
}

int StrictKcp::Input(ByteView datagram) {
  const uint32_t prev_una = snd_una_;
  std::optional<uint32_t> maxack;
  if (datagram.size() < KcpSegmentHead::kSize) return -1;

  for (ByteView rest = datagram; rest.size() >= KcpSegmentHead::kSize;) {
    const KcpSegmentHead head = *DecodeKcpSegmentHead(rest);
    rest = rest.Sub(KcpSegmentHead::kSize);
    if (head.conv != conv_) return -1;
    if (rest.size() < head.len || static_cast<int32_t>(head.len) < 0) return -2;
    if (head.cmd < KcpSegmentHead::kPush || head.cmd > KcpSegmentHead::kWindowTell) return -3;

    rmt_wnd_ = head.wnd;
    ParseUna(head.una);
    ShrinkBuf();
    if (head.cmd == KcpSegmentHead::kAck) {
      if (Diff(current_, head.ts) >= 0) UpdateAck(Diff(current_, head.ts));
      ParseAck(head.sn);
      ShrinkBuf();
      if (!maxack || Diff(head.sn, *maxack) > 0) maxack = head.sn;
    } else if (head.cmd == KcpSegmentHead::kPush) {
      if (Diff(head.sn, rcv_nxt_ + rcv_wnd_) < 0) {
        acklist_.emplace_back(head.sn, head.ts);
        if (Diff(head.sn, rcv_nxt_) >= 0) {
          Segment segment;
          segment.head = head;
          segment.data.assign(rest.begin(), rest.begin() + head.len);
          ParseData(std::move(segment));
        }
      }
    } else if (head.cmd == KcpSegmentHead::kWindowAsk) {
      probe_ |= kAskTell;
    }
    rest = rest.Sub(head.len);
  }

  if (maxack) ParseFastAck(*maxack);
  if (Diff(snd_una_, prev_una) > 0 && cwnd_ < rmt_wnd_) {
    if (cwnd_ < ssthresh_) {
      ++cwnd_;
      incr_ += mss_;
    } else {
      incr_ = std::max(incr_, mss_);
      incr_ += (mss_ * mss_) / incr_ + mss_ / 16;
      if ((cwnd_ + 1) * mss_ <= incr_) ++cwnd_;
    }
    if (cwnd_ > rmt_wnd_) {
      cwnd_ = rmt_wnd_;
      incr_ = rmt_wnd_ * mss_;
    }
  }
  return 0;
}

uint16_t StrictKcp::WndUnused() const {
  const size_t queued = rcv_queue_.size();
  return static_cast<uint16_t>(queued < rcv_wnd_ ? rcv_wnd_ - queued : 0);
}

void StrictKcp::Put(const KcpSegmentHead& head, ByteView data) {
  if (buffer_.size() + KcpSegmentHead::kSize + data.size() > mtu_ && !buffer_.empty()) {
    output_(buffer_);
    buffer_.clear();
  }
  const size_t at = buffer_.size();
  buffer_.resize(at + KcpSegmentHead::kSize);
  EncodeKcpSegmentHead(head, &buffer_[at]);
  buffer_.insert(buffer_.end(), data.begin(), data.end());
}

void StrictKcp::Flush() {
  if (!updated_) return;
  const uint32_t current = current_;
  KcpSegmentHead control{conv_, KcpSegmentHead::kAck, 0, WndUnused(), 0, 0, rcv_nxt_, 0};

  for (const auto& [sn, ts] : acklist_) {
    control.sn = sn;
    control.ts = ts;
    Put(control, {});
  }
  acklist_.clear();

  if (rmt_wnd_ == 0) {
    if (probe_wait_ == 0) {
      probe_wait_ = kProbeInit;
      ts_probe_ = current + probe_wait_;
    } else if (Diff(current, ts_probe_) >= 0) {
      probe_wait_ = std::max(probe_wait_, kProbeInit);
      probe_wait_ = std::min(probe_wait_ + probe_wait_ / 2, kProbeLimit);
      ts_probe_ = current + probe_wait_;
      probe_ |= kAskSend;
    }
  } else {
    ts_probe_ = 0;
    probe_wait_ = 0;
  }
  control.sn = control.ts = 0;
  if (probe_ & kAskSend) {
    control.cmd = KcpSegmentHead::kWindowAsk;
    Put(control, {});
  }
  if (probe_ & kAskTell) {
    control.cmd = KcpSegmentHead::kWindowTell;
    Put(control, {});
  }
  probe_ = 0;

  uint32_t window = std::min(snd_wnd_, rmt_wnd_);
  if (!nocwnd_) window = std::min(cwnd_, window);
  while (Diff(snd_nxt_, snd_una_ + window) < 0 && !snd_queue_.empty()) {
    Segment& segment = snd_queue_.front();
    segment.head.conv = conv_;
    segment.head.cmd = KcpSegmentHead::kPush;
    segment.head.wnd = control.wnd;
    segment.head.ts = current;
    segment.head.sn = snd_nxt_++;
    segment.head.una = rcv_nxt_;
    segment.resendts = current;
    segment.rto = static_cast<uint32_t>(rx_rto_);
    segment.fastack = 0;
    segment.xmit = 0;
    snd_buf_.splice(snd_buf_.end(), snd_queue_, snd_queue_.begin());
  }

  const uint32_t resent = fastresend_ > 0 ? fastresend_ : UINT32_MAX;
  const uint32_t rtomin = nodelay_ == 0 ? static_cast<uint32_t>(rx_rto_) >> 3 : 0;
  bool change = false;
  bool lost = false;
  size_t burst = 0;
  for (Segment& segment : snd_buf_) {
    if (segment.held) {
      if (snd_buf_.size() > 1) continue;
      segment.held = false;
    }
    if (segment.xmit == 0 && segment.past_window && ++burst > kOversizedBurst) continue;
    bool needsend = false;
    if (segment.xmit == 0) {
      needsend = true;
      ++segment.xmit;
      segment.rto = static_cast<uint32_t>(rx_rto_);
      segment.resendts = current + segment.rto + rtomin;
    } else if (Diff(current, segment.resendts) >= 0) {
      needsend = true;
      ++segment.xmit;
      if (nodelay_ == 0) {
        segment.rto += std::max(segment.rto, static_cast<uint32_t>(rx_rto_));
      } else {
        const uint32_t step = nodelay_ < 2 ? segment.rto : static_cast<uint32_t>(rx_rto_);
        segment.rto += step / 2;
      }
      segment.resendts = current + segment.rto;
      lost = true;
    } else if (segment.fastack >= resent) {
      if (segment.xmit <= fastlimit_ || fastlimit_ == 0) {
        needsend = true;
        ++segment.xmit;
        segment.fastack = 0;
        segment.resendts = current + segment.rto;
        change = true;
      }
    }
    if (!needsend) continue;
    segment.head.ts = current;
    segment.head.wnd = control.wnd;
    segment.head.una = rcv_nxt_;
    Put(segment.head, segment.data);
    if (segment.xmit >= dead_link_) state_ = -1;
  }
  if (!buffer_.empty()) {
    output_(buffer_);
    buffer_.clear();
  }

  if (change) {
    const uint32_t inflight = snd_nxt_ - snd_una_;
    ssthresh_ = std::max(inflight / 2, kThreshMin);
    cwnd_ = ssthresh_ + resent;
    incr_ = cwnd_ * mss_;
  }
  if (lost) {
    ssthresh_ = std::max(window / 2, kThreshMin);
    cwnd_ = 1;
    incr_ = mss_;
  }
  if (cwnd_ < 1) {
    cwnd_ = 1;
    incr_ = mss_;
  }
}

void StrictKcp::Update(uint32_t now_ms) {
  current_ = now_ms;
  if (!updated_) {
    updated_ = true;
    ts_flush_ = current_;
  }
  int32_t slap = Diff(current_, ts_flush_);
  if (slap >= 10000 || slap < -10000) {
    ts_flush_ = current_;
    slap = 0;
  }
  if (slap >= 0) {
    ts_flush_ += interval_;
    if (Diff(current_, ts_flush_) >= 0) ts_flush_ = current_ + interval_;
    Flush();
  }
}

int StrictKcp::SetMtu(int mtu) {
  if (mtu < 50) return -1;
  mtu_ = static_cast<uint32_t>(mtu);
  mss_ = mtu_ - KcpSegmentHead::kSize;
  buffer_.reserve(mtu_);
  return 0;
}

void StrictKcp::WndSize(int send, int receive) {
  if (send > 0) snd_wnd_ = static_cast<uint32_t>(send);
  if (receive > 0) rcv_wnd_ = std::max(static_cast<uint32_t>(receive), kReceiveWindow);
}

void StrictKcp::NoDelay(int nodelay, int interval, int resend, int nc) {
  if (nodelay >= 0) {
    nodelay_ = static_cast<uint32_t>(nodelay);
    rx_minrto_ = nodelay != 0 ? kRtoNoDelay : kRtoMin;
  }
  if (interval >= 0) interval_ = static_cast<uint32_t>(std::clamp(interval, 10, 5000));
  if (resend >= 0) fastresend_ = static_cast<uint32_t>(resend);
  if (nc >= 0) nocwnd_ = nc != 0;
}

}  // namespace standin
