#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "toolkit/bytes.h"
#include "udp/kcp_segment.h"

namespace zolcloud::kcp {

// One end of a KCP conversation: cuts messages into segments, repeats them until they are
// acknowledged, and puts the peer's messages together in order. It takes bytes and the time, and
// gives datagrams through a callback. One thread at a time. Times are milliseconds and may wrap.
class KcpCore {
 public:
  // Called from KcpUpdate and KcpFlush. The view lasts for the call, which must not use this core.
  using Output = std::function<void(ByteView datagram)>;
  using Logger = std::function<void(const char* text)>;

  static constexpr size_t kMaxMessageSize = 1024 * 1024;
  // A receiver with the common window of 128 segments can put together no longer message, and the
  // head's frg field could count no more than 256 anyway.
  static constexpr uint32_t kMaxFragments = 127;
  static constexpr int kMinMtu = 50;
  static constexpr uint32_t kMinReceiveWindow = 1024;

  // The bits of the log mask.
  enum LogKind : uint32_t {
    kLogOutput = 1,
    kLogInput = 2,
    kLogRecv = 8,
    kLogInData = 16,
    kLogInAck = 32,
    kLogInProbe = 64,
    kLogInWins = 128,
    kLogOutAck = 512,
  };

  // Both directions count from `first_sn`, which is 0 with every real peer.
  KcpCore(uint32_t conv, Output output, uint32_t first_sn = 0);

  // Queues a message. 0, -1 for a negative length, -2 for one that is longer than MaxSendSize or
  // for want of memory.
  int KcpSend(const void* data, int length);

  // Copies the next message to `buffer`, which has room for PeekSize bytes, and gives its length.
  // -1: nothing has arrived. -2: fragments are missing. -3: larger than kMaxMessageSize.
  int KcpRecv(void* buffer);
  // What KcpRecv would return.
  int PeekSize() const;
  // True when the next message can never be received, and so neither can any behind it.
  bool IsReceiveBlocked() const;

  // Takes a datagram from the peer, up to its first bad segment. 0, -1 when it is too short or of
  // another conversation, -2 for a length beyond its end, -3 for an unknown command.
  int KcpInput(ByteView datagram);

  // Sets the time, and flushes when the interval has passed.
  void KcpUpdate(uint32_t now);
  // Sends the acknowledgements, probes and data that are due. Nothing before the first KcpUpdate.
  void KcpFlush();
  // The time at which KcpUpdate is next needed, at most one interval from now.
  uint32_t KcpCheck(uint32_t now) const;

  // 0, -1 below kMinMtu, -2 for want of memory.
  int KcpSetMtu(int mtu);
  // In segments. A value below 1 changes nothing.
  void KcpWndSize(int send, int receive);
  // A negative value changes nothing. `nodelay` 1 and 2 shorten the time-outs; `resend` is the
  // count for SetFastResend; `nc` turns congestion control off.
  void KcpNoDelay(int nodelay, int interval, int resend, int nc);
  void SetMinRto(uint32_t millis) { min_rto_ = millis; }
  // A segment is repeated early when this many datagrams have acknowledged later ones. 0: never.
  void SetFastResend(uint32_t count) { fast_resend_ = count; }
  // In stream mode messages have no borders, and a send first fills the last waiting segment.
  void SetStream(bool stream) { stream_ = stream; }

  void SetLogger(uint32_t mask, Logger logger);
  bool KcpCanLog(uint32_t mask) const { return (mask & log_mask_) != 0 && logger_; }
  [[gnu::format(printf, 3, 4)]] void KcpLog(uint32_t mask, const char* format, ...) const;

  uint32_t conv() const { return conv_; }
  uint32_t mtu() const { return mtu_; }
  uint32_t mss() const { return mtu_ - static_cast<uint32_t>(SegmentHead::kSize); }
  uint32_t send_window() const { return send_window_; }
  uint32_t receive_window() const { return receive_window_; }
  // The longest message that KcpSend takes: fewer fragments than the send window holds, and at most
  // kMaxFragments.
  size_t MaxSendSize() const { return size_t{MaxFragments()} * mss(); }
  // Segments that wait to be sent or to be acknowledged.
  size_t Backlog() const { return unsent_.size() + unacknowledged_; }
  // True once a segment has been sent 20 times. The core goes on trying.
  bool IsDeadLink() const { return dead_link_; }

 private:
  struct Fragment {
    Bytes data;
    uint8_t following = 0;
  };

  // A fragment that has its sequence number.
  struct Flight {
    Fragment fragment;
    bool acknowledged = false;
    uint32_t transmissions = 0;
    uint32_t rto = 0;
    uint32_t resend_at = 0;
    uint32_t skipped = 0;  // datagrams that acknowledged a later segment since the last fast resend
  };

  struct Ack {
    uint32_t sn;
    uint32_t ts;
  };

  enum class Due { kNo, kFirst, kTimedOut, kSkipped };

  uint32_t MaxFragments() const;

  void OnAck(const SegmentHead& head);
  void OnPush(const SegmentHead& head, ByteView data);
  void MeasureRoundTrip(int64_t rtt);
  void Acknowledge(Flight& flight);
  void AcknowledgeBefore(uint32_t sn);
  void DropAcknowledged();
  void CountSkipped(uint32_t acknowledged_sn);
  void GrowCongestionWindow();
  void PromoteArrived();

  // Returns the last acknowledgement written, or zeros.
  Ack WriteAcks();
  void WriteProbes(const Ack& last_ack);
  void WriteData();
  Due Schedule(Flight& flight);
  void Write(Command command, uint32_t sn, uint32_t ts, const Fragment& fragment);
  void SendDatagram();

  const uint32_t conv_;
  const Output output_;
  Logger logger_;
  uint32_t log_mask_ = 0;

  uint32_t mtu_ = 1400;
  uint32_t send_window_ = 32;
  uint32_t receive_window_ = kMinReceiveWindow;
  uint32_t interval_ = 100;
  uint32_t min_rto_ = 100;
  uint32_t nodelay_ = 0;
  uint32_t fast_resend_ = 0;
  bool congestion_control_ = true;
  bool stream_ = false;

  bool started_ = false;
  uint32_t now_ = 0;
  uint32_t flush_at_ = 0;

  std::deque<Fragment> unsent_;
  std::deque<Flight> flights_;  // flights_[i] has the number oldest_sn_ + i
  uint32_t oldest_sn_;
  size_t unacknowledged_ = 0;
  bool dead_link_ = false;

  std::deque<std::optional<Fragment>> arrived_;  // arrived_[i] has the number expected_sn_ + i
  std::deque<Fragment> ready_;                   // in order, waiting for KcpRecv
  uint32_t expected_sn_;
  std::vector<Ack> acks_;

  int64_t smoothed_rtt_ = 0;
  int64_t rtt_variation_ = 0;
  uint32_t rto_ = 200;

  uint32_t peer_window_ = kMinReceiveWindow;
  uint32_t congestion_window_ = 0;
  uint64_t congestion_bytes_ = 0;  // the same window, fine enough to grow by less than a segment
  uint32_t slow_start_threshold_ = 2;

  uint32_t probe_wait_ = 0;  // 0 while the peer's window is open
  uint32_t probe_at_ = 0;
  bool tell_window_ = false;

  Bytes datagram_;  // being filled; empty between flushes
};

inline std::unique_ptr<KcpCore> KcpCreate(uint32_t conv, KcpCore::Output output) {
  return std::make_unique<KcpCore>(conv, std::move(output));
}

// Whatever is unsent or undelivered goes with the core.
inline void KcpRelease(std::unique_ptr<KcpCore>& core) { core.reset(); }

}  // namespace zolcloud::kcp
