#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "toolkit/kymutex.h"
#include "udp/kcp_core.h"
#include "udp/transport_conn.h"

namespace zolcloud::kcp {

// A conversation carried by KCP. What is sent is a byte stream: a buffer may reach the peer as
// several messages. The backlog counts as full above twice the send window.
class KcpConn : public IKcpConn {
 public:
  static constexpr int kDefaultMtu = 1024;

  ~KcpConn() override;

  int Init(uint32_t conv, platform::Socket socket) override;
  void Release() override { KcpRelease(core_); }
  // The text that was given last is returned as it is, without a look-up.
  std::string UpdateAddr(const std::string& address) override;

  int SendConnect(BufferPtr buffer) override;
  int Send(BufferPtr buffer) override;
  int SendClose(BufferPtr buffer) override { return Send(std::move(buffer)); }
  bool SendUdpMessage(ByteView datagram) override;

  void SetWndSize(int send, int receive) override;
  void SetNoDelay(int nodelay, int interval, int resend, int nc) override;
  void SetMinRto(uint32_t millis) override { core_->SetMinRto(millis); }
  void SetFastResend(uint32_t count) override { core_->SetFastResend(count); }
  int SetMtu(int mtu) override { return core_->KcpSetMtu(mtu); }
  void Flush() override;

  uint32_t Update(uint32_t now) override;
  bool IsAtRest() const override { return core_->Backlog() == 0; }
  uint32_t RecvData(uint32_t now) override;
  void Input(const udp::MessagePtr& message) override;
  void OnInterrupted() noexcept override;
  int GetType() const override;

 private:
  void Exchange();
  void DeliverMessages();
  void MoveQueuedData();
  BufferPtr TakeQueued();
  size_t BacklogLimit() const { return size_t{2} * core_->send_window(); }
  bool IsQueueFull() const { return queued_bytes_ > BacklogLimit() * core_->mss(); }
  bool IsBacklogFull() const override { return core_->Backlog() > BacklogLimit() || IsQueueFull(); }
  void Lose(const char* reason);

  void FollowSender(const platform::SocketAddress& sender);
  void MoveTo(const std::string& address, const platform::SocketAddress& peer);
  std::optional<platform::SocketAddress> PeerOrLog() const;

  void OnOutput(ByteView segments);
  void SendOutgoing();

  std::unique_ptr<KcpCore> core_;
  // The datagrams of a flush, end to end, which leave in few system calls.
  Bytes outgoing_;
  std::vector<size_t> outgoing_sizes_;

  bool torn_ = false;  // bytes are missing, so nothing more may be sent or delivered
  std::atomic<bool> lost_{false};
  std::atomic<bool> report_loss_{false};
  std::atomic<bool> cut_{false};  // bytes that the peer sent are known to be missing

  zolbase::CKYMutex queue_mutex_;  // guards queue_; a leaf
  std::deque<BufferPtr> queue_;
  std::atomic<size_t> queued_bytes_{0};  // changed under queue_mutex_

  zolbase::CKYMutex address_mutex_;  // guards last_address_; taken before the base's lock
  std::string last_address_;
};

}  // namespace zolcloud::kcp
