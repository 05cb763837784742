#include "udp/transport_conn.h"

#include <utility>

#include "netcom/sockets.h"
#include "platform/socket.h"
#include "toolkit/kylog.h"
#include "toolkit/log_tags.h"
#include "udp/udp_peer.h"

namespace zolcloud::kcp {

using zolbase::CKYGuard;

template <typename Handler>
void IKcpConn::Store(Callback<Handler>& slot, Handler handler) {
  // Outlives the guard, so whatever the old callback holds is released outside the lock.
  Callback<Handler> other = handler ? std::make_shared<Handler>(std::move(handler)) : nullptr;
  CKYGuard guard(mutex_);
  slot.swap(other);
}

template <typename Handler, typename... Arguments>
bool IKcpConn::Call(const Callback<Handler>& slot, const Arguments&... arguments) const {
  Callback<Handler> handler;
  {
    CKYGuard guard(mutex_);
    handler = slot;
  }
  if (!handler) return false;
  (*handler)(arguments...);
  return true;
}

int IKcpConn::Init(uint32_t conv, platform::Socket socket) {
  conv_ = conv;
  socket_ = socket;
  return 0;
}

void IKcpConn::Stop() {
  {
    // Before the head callback goes, so that no datagram that lacks its head can leave.
    CKYGuard guard(send_mutex_);
    stopped_ = true;
  }
  SetMessageCallback(nullptr);
  SetHeadCallback(nullptr);
  SetStateCallback(nullptr);
  SetLinkClosedCallback(nullptr);
  zolbase::KYLogPrintf(kNetComTag, "IKcpConn::Stop\n");
}

void IKcpConn::SetMessageCallback(udp::MessageHandler handler) {
  Store(on_message_, std::move(handler));
}

void IKcpConn::SetStateCallback(StateHandler handler) { Store(on_state_, std::move(handler)); }

void IKcpConn::SetHeadCallback(HeadHandler handler) { Store(on_head_, std::move(handler)); }

void IKcpConn::SetLinkClosedCallback(LinkClosedHandler handler) {
  Store(on_link_closed_, std::move(handler));
}

void IKcpConn::Deliver(const udp::MessagePtr& message) const {
  Call(on_message_, loop_.get(), message);
}

void IKcpConn::ReportState(int state) const { Call(on_state_, state); }

void IKcpConn::ReportLinkClosed(uint32_t link_id, bool cut) const {
  Call(on_link_closed_, link_id, cut);
}

bool IKcpConn::FillHead(uint8_t* datagram, size_t size) const {
  return Call(on_head_, datagram, size);
}

void IKcpConn::UpdateSendState() {
  // After MarkFull a sender may have paused although nothing was reported. The mark is read before
  // the backlog, so that one for data that is queued in between stands.
  const bool was_full = full_;
  const bool full = IsBacklogFull();
  if (full != was_full) full_ = full;
  const bool was_reported = std::exchange(reported_full_, full);
  if (full && !was_reported) ReportState(kSendFull);
  if (!full && was_full) ReportState(kSendAvailable);
}

std::string IKcpConn::UpdateAddr(const std::string& address) {
  const auto resolved = Resolve(address);
  if (!resolved) return address;
  SetPeer(*resolved);
  return resolved->HostAndPort();
}

std::optional<platform::SocketAddress> IKcpConn::Resolve(const std::string& address) const {
  std::string host;
  std::string port;
  SplitHostPort(address, host, port);
  return udp::ResolvePeer(host, port, family_);
}

void IKcpConn::SetPeer(const platform::SocketAddress& peer) {
  CKYGuard guard(mutex_);
  peer_ = peer;
}

std::optional<platform::SocketAddress> IKcpConn::peer() const {
  CKYGuard guard(mutex_);
  return peer_;
}

bool IKcpConn::SendUdpMessage(ByteView datagram) {
  const auto to = peer();
  if (!to) return false;
  return datagram.empty() || platform::SendTo(socket_, datagram.data(), datagram.size(), *to) ==
                                 static_cast<int>(datagram.size());
}

}  // namespace zolcloud::kcp
