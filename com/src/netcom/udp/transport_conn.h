#pragma once

#include <atomic>
#include <boost/shared_ptr.hpp>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "netcom/buffer.h"
#include "netcom/event_loop.h"
#include "platform/socket_address.h"
#include "platform/socket_types.h"
#include "toolkit/bytes.h"
#include "toolkit/kymutex.h"
#include "udp/message.h"

namespace zolcloud::kcp {

// One conversation with one peer over the server's UDP port, whichever protocol carries it.
//
// Init and the protocol's settings come before the server is given the connection. From then on
// Update, IsAtRest, RecvData, Input, Flush and OnInterrupted belong to the "KcpServer" thread, and
// everything else may be called from any thread.
//
// The callbacks run on the "KcpServer" thread with no lock held, so they may block, take locks and
// call the connection. In return, one that is already running may outlast Stop: it holds a weak
// reference to its owner.
class IKcpConn {
 public:
  // What the state callback is told.
  static constexpr int kSendFull = 0;
  static constexpr int kSendAvailable = 1;
  static constexpr int kLost = 2;
  // Lost, and bytes that the peer sent are known to be missing.
  static constexpr int kCut = 3;

  using StateHandler = std::function<void(int state)>;
  // `cut`: the link's stream may lack bytes that the peer sent. A gap is known, or the peer fell
  // silent, which never proves a stream whole.
  using LinkClosedHandler = std::function<void(uint32_t link_id, bool cut)>;
  // Writes the head into the zeroed front of an outgoing datagram of `size` bytes in all.
  using HeadHandler = std::function<void(uint8_t* datagram, size_t size)>;

  virtual ~IKcpConn() = default;

  // 0 or -1. An implementation calls this one, which stores both values.
  virtual int Init(uint32_t conv, platform::Socket socket);
  // Frees the protocol's state. Only Init or the destructor may follow.
  virtual void Release() = 0;
  // Drops the user's callbacks. The protocol goes on running, but once Stop has returned no
  // datagram that takes its head from the head callback is sent, not even one that was made before.
  void Stop();

  void SetMessageCallback(udp::MessageHandler handler);
  void SetStateCallback(StateHandler handler);
  void SetHeadCallback(HeadHandler handler);
  // Called only by a protocol that keeps links apart, when one of them has ended by itself.
  void SetLinkClosedCallback(LinkClosedHandler handler);

  // Makes "host:port" the peer and returns it in numeric form, as the socket names it. When it
  // does not resolve, the peer stays and the text is returned as it is.
  virtual std::string UpdateAddr(const std::string& address);

  // Queue a link's connect request, data and close request for the next Update, and return 0. The
  // buffer's id names the link. The caller leaves the buffer alone afterwards.
  virtual int SendConnect(BufferPtr buffer) = 0;
  virtual int Send(BufferPtr buffer) = 0;
  virtual int SendClose(BufferPtr buffer) = 0;
  // Sends one datagram to the peer at once. False without a peer.
  virtual bool SendUdpMessage(ByteView datagram);
  // False while the backlog is full. Whenever it has been false, kSendAvailable follows as soon
  // as there is room.
  bool CanSend() const { return !full_; }

  // KCP's settings, which mean nothing to other protocols.
  virtual void SetWndSize(int /*send*/, int /*receive*/) {}
  virtual void SetNoDelay(int /*nodelay*/, int /*interval*/, int /*resend*/, int /*nc*/) {}
  virtual void SetMinRto(uint32_t /*millis*/) {}
  virtual void SetFastResend(uint32_t /*count*/) {}
  virtual int SetMtu(int /*mtu*/) { return 0; }
  virtual void Flush() {}

  // Runs the timers, delivers what has arrived and sends what is queued. Returns the milliseconds
  // after which it is needed again.
  virtual uint32_t Update(uint32_t now) = 0;
  // True when Update has left no data to repeat. The remaining timers are slow, and need no more
  // than the server's own pace.
  virtual bool IsAtRest() const { return false; }
  // Like Update, but leaves timers and the wire alone.
  virtual uint32_t RecvData(uint32_t now) = 0;
  // One datagram of this conversation: KCP's without the datagram head, the others' with it.
  virtual void Input(const udp::MessagePtr& message) = 0;
  // An exception has left Update or Input, so bytes may be missing in either direction. Nothing
  // behind the gap is sent or delivered, and the next Update ends the links.
  virtual void OnInterrupted() noexcept = 0;

  uint32_t GetConv() const { return conv_; }
  // The link kind: 1 for KCP, 0 for reliable UDP.
  virtual int GetType() const = 0;
  // Whether the conversation has a connection with this id, or had one that its peer may still
  // hold, for a protocol that names its connections in each datagram. The "KcpServer" thread only.
  virtual bool HoldsConnection(uint32_t /*id*/) const { return false; }

  // The server's side. All but SetSocket come before it takes the connection.
  void SetLoop(EventLoopPtr loop) { loop_ = std::move(loop); }
  void SetHeadLen(size_t length) { head_length_ = length; }
  void SetFamily(int family) { family_ = family; }
  // The callback asks for an Update without delay. It runs on any thread and does not block.
  void SetWakeCallback(std::function<void()> wake) { wake_ = std::move(wake); }
  virtual void SetSocket(platform::Socket socket) { socket_ = socket; }

 protected:
  // These four call the user: on the "KcpServer" thread only, and with no lock held.
  void Deliver(const udp::MessagePtr& message) const;
  void ReportState(int state) const;
  void ReportLinkClosed(uint32_t link_id, bool cut = false) const;
  // Sets what CanSend returns, and reports a change.
  void UpdateSendState();

  // Whether more waits to be sent than should, what Update has not yet taken included.
  virtual bool IsBacklogFull() const = 0;
  // Makes CanSend false at once, for a backlog that has just become full. Any thread.
  void MarkFull() { full_ = true; }
  // To be called after queueing something for Update. Any thread.
  void Wake() const { wake_(); }
  // False, and the datagram is left as it is, when there is no head callback.
  bool FillHead(uint8_t* datagram, size_t size) const;
  // Runs `send` and returns true, unless Stop has begun. Stop waits for a `send` that is running.
  template <typename Send>
  bool SendUnlessStopped(const Send& send) const {
    zolbase::CKYGuard guard(send_mutex_);
    if (stopped_) return false;
    send();
    return true;
  }

  // Resolves "host:port" for our socket's family.
  std::optional<platform::SocketAddress> Resolve(const std::string& address) const;
  void SetPeer(const platform::SocketAddress& peer);
  std::optional<platform::SocketAddress> peer() const;

  platform::Socket socket() const { return socket_; }
  int family() const { return family_; }
  size_t head_length() const { return head_length_; }

 private:
  // Shared, so that a call in progress keeps its callback alive. Null for none.
  template <typename Handler>
  using Callback = std::shared_ptr<const Handler>;

  template <typename Handler>
  void Store(Callback<Handler>& slot, Handler handler);
  // False when there is no callback to call.
  template <typename Handler, typename... Arguments>
  bool Call(const Callback<Handler>& slot, const Arguments&... arguments) const;

  uint32_t conv_ = 0;
  std::atomic<platform::Socket> socket_{platform::kInvalidSocket};
  int family_ = AF_UNSPEC;
  size_t head_length_ = 0;
  EventLoopPtr loop_;
  std::function<void()> wake_ = [] {};

  std::atomic<bool> full_{false};
  bool reported_full_ = false;

  mutable zolbase::CKYMutex send_mutex_;  // guards stopped_; taken before the lock below
  bool stopped_ = false;

  mutable zolbase::CKYMutex mutex_;  // guards the rest; a leaf
  Callback<udp::MessageHandler> on_message_;
  Callback<StateHandler> on_state_;
  Callback<HeadHandler> on_head_;
  Callback<LinkClosedHandler> on_link_closed_;
  std::optional<platform::SocketAddress> peer_;
};

using IKcpConnPtr = boost::shared_ptr<IKcpConn>;

}  // namespace zolcloud::kcp
