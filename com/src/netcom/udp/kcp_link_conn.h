#pragma once

#include <atomic>
#include <boost/shared_ptr.hpp>
#include <cstdint>

#include "netcom/buffer.h"
#include "netcom/data_buffer.h"
#include "udp/link_packet.h"
#include "udp/transport_conn.h"

namespace zolcloud {

// One byte stream to a channel of a device. Its KcpLinkClient opens and closes it. The accessors
// may be called from any thread; connecting and sending from one thread at a time.
class KcpLinkConn {
 public:
  enum State : uint8_t { kClosed = 0, kConnecting = 1, kConnected = 2 };

  KcpLinkConn(uint32_t link_id, uint8_t channel, uint8_t tls);
  ~KcpLinkConn();

  uint32_t link_id() const { return link_id_; }
  // The device's id for the link; 0 until it is connected.
  uint32_t peer_link_id() const { return peer_link_id_; }
  uint8_t Channel() const { return channel_; }
  State state() const { return state_; }
  // Whether the link ended while bytes from the device may be missing: a gap is known, or the
  // device fell silent, which never proves a stream whole.
  bool cut() const { return cut_; }

  void SetConn(kcp::IKcpConnPtr conn) { conn_ = std::move(conn); }

  // Sends a copy of the bytes as one data packet.
  void Send(const void* data, int length);
  // Sends the buffer's readable bytes, with the head written into the LinkDataHeadLen consumed
  // bytes in front of them. False, with nothing sent, when they are not there.
  bool SendBuffer(BufferPtr buffer);
  // False while the conversation's backlog is full.
  bool CanSend() const { return !conn_ || conn_->CanSend(); }

 private:
  friend class KcpLinkClient;

  const uint32_t link_id_;
  const uint8_t channel_;
  const uint8_t tls_;
  std::atomic<State> state_{kClosed};
  std::atomic<bool> cut_{false};
  std::atomic<uint32_t> peer_link_id_{0};
  uint32_t sequence_ = 0;
  kcp::IKcpConnPtr conn_;
  LinkStream stream_;  // where the transport keeps links apart; the "KcpServer" thread only
};

using KcpLinkConnPtr = boost::shared_ptr<KcpLinkConn>;

// A buffer for SendBuffer: a copy of the payload, with room for the head in front.
BufferPtr MakeLinkDataBuffer(ByteView payload);

// The free bytes that a chunk needs in front of its payload to be taken over by TakeLinkDataBuffer:
// the buffer's reserved prepend and the link head.
inline constexpr int32_t kLinkDataRoom = Buffer::kReservedPrepend + LinkDataHeadLen;

// A buffer for SendBuffer with the chunk's readable bytes as its payload. A chunk with
// kLinkDataRoom free bytes in front gives up its block, which saves a copy and leaves it empty;
// any other is copied.
BufferPtr TakeLinkDataBuffer(CZOLDataBuffer& chunk);

}  // namespace zolcloud
