#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <optional>
#include <vector>

#include "toolkit/bytes.h"

namespace standin {

// One segment head of the published KCP protocol: 24 bytes, little-endian.
struct KcpSegmentHead {
  static constexpr size_t kSize = 24;
  enum Command : uint8_t { kPush = 81, kAck = 82, kWindowAsk = 83, kWindowTell = 84 };

  uint32_t conv = 0;
  uint8_t cmd = 0;
  uint8_t frg = 0;
  uint16_t wnd = 0;
  uint32_t ts = 0;
  uint32_t sn = 0;
  uint32_t una = 0;
  uint32_t len = 0;
};

// Nothing when fewer than 24 bytes are left; the length field is not checked against the rest.
std::optional<KcpSegmentHead> DecodeKcpSegmentHead(zolcloud::ByteView bytes);
void EncodeKcpSegmentHead(const KcpSegmentHead& head, uint8_t* out);

// The published KCP ARQ engine with the published defaults: send window 32, receive window 128
// (also the remote window until the peer tells its own), mtu 1400, interval 100 ms, minimum RTO
// 100 ms, no fast resend, congestion window on. It takes the time from its caller and gives its
// datagrams, several segments each, to the output function. A message of 128 or more fragments is
// refused, and a received message of more fragments than the receive window holds is never
// assembled: its receiver stalls, as the published one does. Not thread-safe.
class StrictKcp {
 public:
  using Output = std::function<void(zolcloud::ByteView datagram)>;

  static constexpr uint32_t kSendWindow = 32;
  static constexpr uint32_t kReceiveWindow = 128;
  static constexpr uint32_t kMtu = 1400;

  StrictKcp(uint32_t conv, Output output);

  // 0 when queued; -1 for a negative length, -2 for 128 fragments or more.
  int Send(const uint8_t* data, int length);
  // The size of the first whole message, or -1 when there is none yet.
  int PeekSize() const;
  // Copies the first whole message out: its length, -1 when the queue is empty, -2 when the first
  // message is not whole, -3 when it does not fit `capacity`.
  int Recv(uint8_t* buffer, int capacity);
  // 0; -1 for fewer than 24 bytes or a foreign conv, -2 for a length beyond the end, -3 for an
  // unknown command. Segments before a bad one have been taken.
  int Input(zolcloud::ByteView datagram);
  // Sets the clock and flushes when the interval has passed.
  void Update(uint32_t now_ms);
  void Flush();

  // -1 below 50 bytes.
  int SetMtu(int mtu);
  // Each is ignored when not positive; the receive window never falls below 128.
  void WndSize(int send, int receive);
  // Each is ignored when negative; the interval is kept within 10 .. 5000 ms.
  void NoDelay(int nodelay, int interval, int resend, int nc);

  // Segments waiting to go out or to be acknowledged.
  uint32_t WaitSnd() const { return static_cast<uint32_t>(snd_queue_.size() + snd_buf_.size()); }
  uint32_t conv() const { return conv_; }
  uint32_t mss() const { return mss_; }
  uint32_t send_window() const { return snd_wnd_; }
  uint32_t remote_window() const { return rmt_wnd_; }
  bool dead() const { return state_ != 0; }
  // The fragment count of a first message that can never be assembled, since the receive queue
  // is full without it, or 0.
  uint32_t StalledFragments() const;
  // The largest message that Send takes.
  size_t MaxMessage() const { return (kReceiveWindow - 1) * size_t{mss_}; }

  // For tests of a receiver's limits only: queues `data` as one message that breaks the rules of a
  // sender. It is cut without the fragment limit; its first fragment tells the most fragments that
  // 8 bits hold, and all others but the last a non-zero count. Its fragments go out past the
  // windows, a burst a flush, and the first only once the rest have been acknowledged, so that the
  // receiver sees the whole of it at once. Nothing else should be sent meanwhile. False when the
  // data is empty or the message would have more fragments than the remote window.
  bool SendOversized(zolcloud::ByteView data);

 private:
  struct Segment {
    KcpSegmentHead head;
    uint32_t resendts = 0;
    uint32_t rto = 0;
    uint32_t fastack = 0;
    uint32_t xmit = 0;
    bool past_window = false;
    bool held = false;
    zolcloud::Bytes data;
  };

  void UpdateAck(int32_t rtt);
  void ShrinkBuf();
  void ParseAck(uint32_t sn);
  void ParseUna(uint32_t una);
  void ParseFastAck(uint32_t sn);
  void ParseData(Segment segment);
  void MoveReceived();
  uint16_t WndUnused() const;
  void Put(const KcpSegmentHead& head, zolcloud::ByteView data);

  const uint32_t conv_;
  const Output output_;
  uint32_t mtu_ = kMtu;
  uint32_t mss_ = kMtu - KcpSegmentHead::kSize;
  int state_ = 0;
  uint32_t snd_una_ = 0, snd_nxt_ = 0, rcv_nxt_ = 0;
  uint32_t ssthresh_ = 2;
  int32_t rx_rttval_ = 0, rx_srtt_ = 0, rx_rto_ = 200, rx_minrto_ = 100;
  uint32_t snd_wnd_ = kSendWindow, rcv_wnd_ = kReceiveWindow, rmt_wnd_ = kReceiveWindow;
  uint32_t cwnd_ = 0, probe_ = 0;
  uint32_t current_ = 0, interval_ = 100, ts_flush_ = 100;
  uint32_t nodelay_ = 0;
  bool updated_ = false;
  uint32_t ts_probe_ = 0, probe_wait_ = 0;
  uint32_t dead_link_ = 20, incr_ = 0;
  uint32_t fastresend_ = 0, fastlimit_ = 5;
  bool nocwnd_ = false;
  std::list<Segment> snd_queue_, rcv_queue_, snd_buf_, rcv_buf_;
  std::vector<std::pair<uint32_t, uint32_t>> acklist_;  // sn and ts
  zolcloud::Bytes buffer_;                              // the datagram being filled
};

}  // namespace standin
