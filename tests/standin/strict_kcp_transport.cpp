#include "standin/strict_kcp_transport.h"

#include <chrono>
#include <cstdio>
#include <stdexcept>

#include "standin/strict_kcp.h"

namespace standin {
namespace {

using zolcloud::Bytes;
using zolcloud::ByteView;

// The datagram head in front of the segments: packet flag, conv, link kind KCP, size.
constexpr size_t kHeadSize = 28;
constexpr uint32_t kPacketFlag = 0xFFABEFC1;
constexpr uint16_t kKcpFlags = 0x0101;
// One byte beyond what the client takes as one message.
constexpr size_t kOversizedMessage = (size_t{1} << 20) + 1;

uint32_t NowMillis() {
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

class StrictKcpTransport final : public DeviceTransport {
 public:
  StrictKcpTransport(const DeviceOptions& options, uint32_t conv, User& user)
      : user_(user), kcp_(conv, [this](ByteView segments) { Output(segments); }) {
    const DeviceOptions none;
    if (options.kcp_mtu != none.kcp_mtu) kcp_.SetMtu(options.kcp_mtu);
    if (options.kcp_send_window != none.kcp_send_window) kcp_.WndSize(options.kcp_send_window, 0);
  }

  bool Input(ByteView datagram) override {
    if (datagram.size() < kHeadSize) return false;
    const ByteView segments = datagram.Sub(kHeadSize);
    if (kcp_.Input(segments) != 0) return false;
    for (ByteView rest = segments; const auto head = DecodeKcpSegmentHead(rest);) {
      if (head->cmd == KcpSegmentHead::kPush) return true;
      rest = rest.Sub(KcpSegmentHead::kSize + head->len);
    }
    return false;
  }

  void Update() override {
    // Messages that stay in the engine close its receive window.
    for (int size; (size = kcp_.PeekSize()) >= 0 && user_.CanReceive(0);) {
      if (message_.size() < static_cast<size_t>(size)) message_.resize(size);
      kcp_.Recv(message_.data(), size);
      user_.OnBytes(0, ByteView(message_).Sub(0, size));
    }
    // The published receiver stalls without a word; a test's log says why.
    if (const uint32_t fragments = kcp_.StalledFragments(); fragments != 0 && !told_stall_) {
      told_stall_ = true;
      std::fprintf(stderr,
                   "strict KCP device %x: a message of %u fragments never fits its window\n",
                   kcp_.conv(), fragments);
    }
    kcp_.Update(NowMillis());
    kcp_.Flush();
  }

  bool CanSend(uint32_t) const override { return kcp_.WaitSnd() < 2 * kcp_.send_window(); }

  void Send(uint32_t, ByteView bytes) override {
    for (; !bytes.empty(); bytes = bytes.Sub(kcp_.MaxMessage())) {
      const ByteView message = bytes.Sub(0, kcp_.MaxMessage());
      kcp_.Send(message.data(), static_cast<int>(message.size()));
    }
  }

  void Close(uint32_t) override {}

  void SendEndlessMessage() override {
    if (!kcp_.SendOversized(Bytes(kOversizedMessage, 0x5A))) {
      throw std::logic_error("the client's window cannot hold the message");
    }
  }

 private:
  void Output(ByteView segments) {
    datagram_.assign(kHeadSize, 0);
    datagram_.insert(datagram_.end(), segments.begin(), segments.end());
    zolcloud::StoreLe32(&datagram_[0], kPacketFlag);
    zolcloud::StoreLe32(&datagram_[8], kcp_.conv());
    zolcloud::StoreLe16(&datagram_[20], kKcpFlags);
    zolcloud::StoreLe16(&datagram_[26], static_cast<uint16_t>(datagram_.size()));
    user_.SendDatagram(datagram_);
  }

  User& user_;
  StrictKcp kcp_;
  Bytes message_;
  Bytes datagram_;
  bool told_stall_ = false;
};

}  // namespace

std::unique_ptr<DeviceTransport> MakeStrictKcpTransport(const DeviceOptions& options, uint32_t conv,
                                                        DeviceTransport::User& user) {
  return std::make_unique<StrictKcpTransport>(options, conv, user);
}

}  // namespace standin
