#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <vector>

#include "rbudp/rb_udp.h"
#include "toolkit/kymutex.h"
#include "udp/transport_conn.h"

namespace zolcloud {

// One link's logic connection, and the buffers that wait for it to come up. The "KcpServer"
// thread only.
class RbConnInfo {
 public:
  RbConnInfo(RbUdpModule& module, uint32_t connection_id)
      : module_(module), connection_id_(connection_id) {}

  uint32_t connection_id() const { return connection_id_; }
  bool CanTakeData() const;

  // Both are false when the stream has lost bytes, so that nothing more may be sent.
  bool Send(BufferPtr buffer);
  // For when the logic connection is up.
  bool FlushSendQueue();

  // Holds the close back while data waits behind the connect request. False when none does.
  bool DeferClose() { return closing_ = queue_.size() > 1; }
  bool closing() const { return closing_; }

 private:
  bool SendNow(const Buffer& buffer, const char* failure);

  RbUdpModule& module_;
  const uint32_t connection_id_;
  bool pending_ = true;
  bool closing_ = false;
  std::deque<BufferPtr> queue_;
  size_t queued_bytes_ = 0;
};

// A conversation carried by reliable UDP. Each link has a logic connection of its own, and a
// message's id names the link that it came from. A link whose logic connection ends, other than by
// its close request, is reported to the link-closed callback after its last data. The backlog
// counts as full while any link has a send window's worth of data waiting.
class RbUdpConn : public kcp::IKcpConn {
 public:
  int Init(uint32_t conv, platform::Socket socket) override;
  void Release() override;

  int SendConnect(BufferPtr buffer) override { return Queue(&Requests::connects, buffer); }
  int Send(BufferPtr buffer) override { return Queue(&Requests::data, buffer); }
  // The buffer only names the link: what tells the peer is the end of the logic connection.
  int SendClose(BufferPtr buffer) override { return Queue(&Requests::closes, buffer); }
  // Keeps the buffer without sending it.
  int PushSendData(BufferPtr buffer);

  uint32_t Update(uint32_t now) override;
  bool IsAtRest() const override { return !module_ || AllRbUdpDataAcknowledged(*module_); }
  uint32_t RecvData(uint32_t /*now*/) override { return kUpdateIntervalMs; }
  void Input(const udp::MessagePtr& message) override;
  void OnInterrupted() noexcept override { interrupted_ = true; }
  int GetType() const override;
  bool HoldsConnection(uint32_t id) const override { return module_ && RbUdpKnowsId(*module_, id); }

 private:
  static constexpr uint32_t kUpdateIntervalMs = 10;

  using Links = std::map<uint32_t, RbConnInfo>;  // by link id

  struct Requests {
    std::vector<BufferPtr> connects;
    std::vector<BufferPtr> data;
    std::vector<BufferPtr> closes;
    size_t bytes = 0;
  };

  int Queue(std::vector<BufferPtr> Requests::*list, BufferPtr& buffer);
  void OnModuleSend(ByteView datagram) { SendUdpMessage(datagram); }

  void RunModule();
  void OnConnected(Links::iterator link);
  void DeliverRecvData(uint32_t connection_id);
  void SetupLogicConnect();
  void OpenLink(BufferPtr request);
  bool IsBacklogFull() const override;

  Links::iterator FindByConnection(uint32_t connection_id);
  void CloseLink(Links::iterator link);
  // `cut`: bytes that the peer sent on it may be missing, as the module's close result says.
  void LoseLink(Links::iterator link, bool cut = false);
  void ReportIfLast();

  // The "KcpServer" thread only.
  std::unique_ptr<RbUdpModule> module_;
  Links links_;
  bool interrupted_ = false;

  mutable zolbase::CKYMutex requests_mutex_;  // guards the rest; a leaf
  Requests requests_;
  std::vector<BufferPtr> extra_;
};

}  // namespace zolcloud
