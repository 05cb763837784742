// The settings of two KCP cores, then the steps of a Conversation. Memory stays bounded whatever
// arrives; and unless a forged segment was taken, both streams arrive whole.

#include "conversation.h"
#include "udp/kcp_core.h"

namespace zolcloud {
namespace {

using kcp::KcpCore;
using kcp::SegmentHead;

// Both cores and all forged heads carry this number. InputForged compares against it to tell
// whether a core may accept a forged segment.
constexpr uint32_t kConv = 0x636F6E76;
// Two full receive windows and a full backlog at one end, with room to spare.
constexpr size_t kMaxHeapGrowth = 10 << 20;

class KcpPair : public fuzz::Conversation {
 public:
  // Members are initialised in the order of their declaration, so the script gives first_sn_ and
  // then now_. The cores come after first_sn_, which MakeCore reads, and after heap_at_start_, so
  // that their own memory counts as growth.
  explicit KcpPair(fuzz::Script& script) : first_sn_(script.U32()), now_(script.U32()) {
    const int mtu = KcpCore::kMinMtu + script.U16() % (kMaxDatagramSize - KcpCore::kMinMtu + 1);
    const int window = 2 + script.U8();
    const uint8_t mode = script.U8();
    const int interval = script.U8();
    for (KcpCore& core : cores_) {
      core.KcpSetMtu(mtu);
      core.KcpWndSize(window, 0);
      // One byte packs four settings. For example 0x35 gives nodelay 1, resend 1 (0x35 >> 2 is
      // 0x0D, and its low two bits are 1), nc on by bit 16 and stream mode on by bit 32.
      core.KcpNoDelay(/*nodelay=*/mode & 3, interval, /*resend=*/mode >> 2 & 3, /*nc=*/mode & 16);
      core.SetStream(mode & 32);
    }
  }

  void Finish() {
    // A segment's time-out may have grown as long as the whole script took.
    for (int idle = 0; !tampered_ && Unread() > 0;) {
      const size_t before = Unread();
      // Four rounds without progress pass at 100 each, in case the data is merely in transit;
      // after that each step is long enough to bring on overdue resends.
      Tick(idle < 4 ? 100 : 600'000);
      DeliverAll();
      // Draining the receive side opens its window again, and the flush sends that news at once
      // instead of at the next tick.
      for (const int end : {0, 1}) Receive(end, SIZE_MAX), cores_[end].KcpFlush();
      DeliverAll();
      idle = Unread() < before ? 0 : idle + 1;
      FUZZ_CHECK(idle < 200);
    }
  }

 private:
  size_t Unread() const { return sent_[0].unread() + sent_[1].unread(); }

  void Send(int end, size_t size) override {
    KcpCore& core = cores_[end];
    // The step is dropped before Write, so the checked stream never holds bytes that the core was
    // not given.
    if (core.Backlog() > 2 * core.send_window()) return;
    const Bytes message = sent_[end].Write(std::min(size, core.MaxSendSize()));
    FUZZ_CHECK(core.KcpSend(message.data(), static_cast<int>(message.size())) == 0);
  }

  void Use(int end, fuzz::Script& script) override { Receive(end, script.U8()); }

  void Receive(int end, size_t messages) {
    KcpCore& core = cores_[end];
    for (int size; messages-- > 0 && (size = core.PeekSize()) >= 0;) {
      FUZZ_CHECK(size <= static_cast<int>(KcpCore::kMaxMessageSize));
      Bytes message(size);
      FUZZ_CHECK(core.KcpRecv(message.data()) == size);
      // What this end receives was written by the other, hence 1 - end. Once tampered_ is set the
      // comparison is skipped, and Finish no longer waits for the streams.
      FUZZ_CHECK(tampered_ || sent_[1 - end].Read(message));
    }
    FUZZ_CHECK(!core.IsReceiveBlocked() || tampered_);
  }

  void Tick(uint32_t millis) override {
    now_ += millis;
    for (KcpCore& core : cores_) {
      core.KcpUpdate(now_);
      // The interval came from one byte, so the next update may be at most 255 away. The unsigned
      // difference holds across a wrap: from 0xFFFFFFF0 to 0x10 is 32.
      FUZZ_CHECK(core.KcpCheck(now_) - now_ <= UINT8_MAX);
    }
  }

  void Input(int end, ByteView datagram) override {
    FUZZ_CHECK(cores_[end].KcpInput(datagram) == 0);
  }

  void InputForged(int end, ByteView datagram) override {
    const auto head = kcp::DecodeSegmentHead(datagram);
    const bool ours = head && head->conv == kConv;
    tampered_ |= ours;
    // A segment of another conversation, or one too broken to decode, must be refused with -1. One
    // with our number may be taken or refused.
    FUZZ_CHECK(cores_[end].KcpInput(datagram) == -1 || ours);
  }

  Bytes Forge(int, fuzz::Script& script, uint32_t shift) override {
    SegmentHead head;
    head.conv = kConv;
    head.cmd = kcp::Command{script.U8()};
    head.frg = script.U8();
    head.wnd = script.U16();
    head.ts = now_ - script.U32();
    // Sequence numbers are offsets from the first one, so small script values land near the live
    // window, and zeros from a spent script still make a plausible segment.
    head.sn = first_sn_ + script.U32() + shift;
    head.una = first_sn_ + script.U32();
    head.len = script.U16() % (kMaxDatagramSize - SegmentHead::kSize + 1);
    Bytes datagram(SegmentHead::kSize + head.len);
    EncodeSegmentHead(head, datagram.data());
    return datagram;
  }

  void CheckBounds() override { FUZZ_CHECK(fuzz::HeapInUse() < heap_at_start_ + kMaxHeapGrowth); }

  KcpCore MakeCore(int end) {
    return {kConv, [this, end](ByteView datagram) { Transmit(end, datagram); }, first_sn_};
  }

  const size_t heap_at_start_ = fuzz::HeapInUse();
  const uint32_t first_sn_;
  uint32_t now_;
  KcpCore cores_[2] = {MakeCore(0), MakeCore(1)};
  fuzz::CheckedStream sent_[2];
  bool tampered_ = false;
};

}  // namespace

void fuzz::Run(ByteView input) {
  Script script(input);
  KcpPair pair(script);
  pair.Play(script);
  pair.Finish();
}

}  // namespace zolcloud
