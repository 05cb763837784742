#include "standin/device_transport.h"

#include <chrono>

#include "rbudp/rb_udp.h"
#include "rbudp/udp_datagram_head.h"
#include "standin/strict_kcp_transport.h"
#include "standin/strict_rb_udp_transport.h"
#include "udp/kcp_core.h"

namespace standin {
namespace {

using namespace zolcloud;

constexpr size_t kHeadSize = 28;

// A test that moves the library's clock leaves the device's alone.
uint64_t NowMillis() {
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  return std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
}

class KcpTransport : public DeviceTransport {
 public:
  KcpTransport(const DeviceOptions& options, uint32_t conv, User& user)
      : user_(user), core_(conv, [this](ByteView segments) { Output(segments); }) {
    core_.KcpSetMtu(options.kcp_mtu);
    core_.KcpWndSize(options.kcp_send_window, 0);
    core_.KcpNoDelay(/*nodelay=*/1, /*interval=*/10, /*resend=*/2, /*nc=*/1);
    core_.SetMinRto(100);
  }

  bool Input(ByteView datagram) override {
    ByteView segments = datagram.Sub(kHeadSize);
    if (core_.KcpInput(segments) != 0) return false;
    while (const auto head = kcp::DecodeSegmentHead(segments)) {
      if (head->cmd == kcp::Command::kPush) return true;
      segments = segments.Sub(head->kSize + head->len);
    }
    return false;
  }

  void Update() override {
    // Messages that stay in the core close its receive window.
    for (int size; (size = core_.PeekSize()) >= 0 && user_.CanReceive(0);) {
      if (message_.size() < static_cast<size_t>(size)) message_.resize(size);
      core_.KcpRecv(message_.data());
      user_.OnBytes(0, ByteView(message_).Sub(0, size));
    }
    core_.KcpUpdate(static_cast<uint32_t>(NowMillis()));
    core_.KcpFlush();
  }

  bool CanSend(uint32_t) const override { return core_.Backlog() < 2 * core_.send_window(); }

  void Send(uint32_t, ByteView bytes) override {
    for (; !bytes.empty(); bytes = bytes.Sub(core_.MaxSendSize())) {
      core_.KcpSend(bytes.data(), static_cast<int>(bytes.Sub(0, core_.MaxSendSize()).size()));
    }
  }

  void Close(uint32_t) override {}

  // From now on every fragment says that more follow, behind more filler than any receiver takes.
  void SendEndlessMessage() override {
    endless_ = true;
    Send(0, Bytes(2 * kcp::KcpCore::kMaxMessageSize));
  }

 private:
  void Output(ByteView segments) {
    datagram_.assign(kHeadSize, 0);
    datagram_.insert(datagram_.end(), segments.begin(), segments.end());
    if (endless_) MarkAllFollowed();
    StoreLe32(&datagram_[0], 0xFFABEFC1);
    StoreLe32(&datagram_[8], core_.conv());
    StoreLe16(&datagram_[20], 0x0101);
    StoreLe16(&datagram_[26], static_cast<uint16_t>(datagram_.size()));
    user_.SendDatagram(datagram_);
  }

  // Sets frg to 1 in each PUSH segment of the datagram.
  void MarkAllFollowed() {
    for (size_t at = kHeadSize; at < datagram_.size();) {
      const auto head = kcp::DecodeSegmentHead(ByteView(datagram_).Sub(at));
      if (!head) break;
      if (head->cmd == kcp::Command::kPush) datagram_[at + 5] = 1;
      at += head->kSize + head->len;
    }
  }

  User& user_;
  kcp::KcpCore core_;
  Bytes message_;
  Bytes datagram_;
  bool endless_ = false;
};

class RbUdpTransport : public DeviceTransport {
 public:
  explicit RbUdpTransport(User& user)
      : user_(user),
        module_(ZOL_F_RB_UDP_CreateRbUdpModule(
            [&user](const RbUdpPeer&, ByteView datagram, RbUdpSendKind) {
              user.SendDatagram(datagram);
            })) {
    module_->clock = NowMillis;
    module_->max_peer_opened = SIZE_MAX;
  }

  bool Input(ByteView datagram) override {
    const auto head = DecodeUdpDatagramHead(datagram);
    const bool is_data = head && head->Has(UdpDatagramHead::kData);
    // The protocol has no flow control: only data that goes unacknowledged holds a sender back.
    if (is_data && !user_.CanReceive(head->receiver_id)) return true;
    ZOL_F_RB_UDP_PR_InputRecvUdpData(*module_, {}, datagram);
    TakeEvents();
    return is_data;
  }

  void Update() override {
    ZOL_F_RB_UDP_StartPass(*module_);
    ZOL_F_RB_UDP_DoTimers(*module_);
    TakeEvents();
  }

  bool CanSend(uint32_t stream) const override {
    const LogicConn* conn = ZOL_F_RB_UDP_FindLogicConn(*module_, stream);
    return conn && conn->CanTakeData();
  }

  void Send(uint32_t stream, ByteView bytes) override {
    ZOL_F_RB_UDP_SendData(module_.get(), stream, bytes);
  }

  void Close(uint32_t stream) override { ZOL_F_RB_UDP_CloseLogicConnect(*module_, stream); }

 private:
  void TakeEvents() {
    for (RbUdpEvent event; ZOL_F_TOOLS_QUEUE_GetData(*module_, event);) {
      const uint32_t stream = event.connection_id;
      if (event.type == RbUdpEvent::kClosed) user_.OnStreamClosed(stream);
      if (event.type != RbUdpEvent::kDataAvailable) continue;
      while (const size_t size =
                 ZOL_F_RB_UDP_RecvData(*module_, stream, received_.data(), received_.size())) {
        user_.OnBytes(stream, {received_.data(), size});
      }
    }
  }

  User& user_;
  const std::unique_ptr<RbUdpModule> module_;
  Bytes received_ = Bytes(LogicConn::kReceiveWindow);
};

}  // namespace

std::unique_ptr<DeviceTransport> DeviceTransport::Create(const DeviceOptions& options,
                                                         uint32_t conv, User& user) {
  if (options.strict && options.version != 1) {
    return std::make_unique<StrictRbUdpTransport>(user, options);
  }
  if (options.strict && options.version == 1) return MakeStrictKcpTransport(options, conv, user);
  if (options.version == 1) return std::make_unique<KcpTransport>(options, conv, user);
  return std::make_unique<RbUdpTransport>(user);
}

}  // namespace standin
