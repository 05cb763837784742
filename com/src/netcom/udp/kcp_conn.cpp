#include "udp/kcp_conn.h"

#include <algorithm>
#include <boost/make_shared.hpp>
#include <utility>

#include "netcom/sockets.h"
#include "platform/datagram_batch.h"
#include "rbudp/udp_datagram_head.h"
#include "toolkit/kylog.h"
#include "toolkit/log_tags.h"

namespace zolcloud::kcp {
namespace {

using zolbase::CKYGuard;
using zolbase::KYLogPrintf;

// A message must have fewer fragments than the window holds, so a window of 1 carries nothing.
constexpr int kMinSendWindow = 2;

}  // namespace

KcpConn::~KcpConn() { KYLogPrintf(kNetComTag, " ==KcpConn::~KcpConn()"); }

int KcpConn::Init(uint32_t conv, platform::Socket socket) {
  core_ = KcpCreate(conv, [this](ByteView segments) { OnOutput(segments); });
  core_->KcpSetMtu(kDefaultMtu);
  lost_ = torn_ = false;
  return IKcpConn::Init(conv, socket);
}

int KcpConn::GetType() const { return UdpDatagramHead::kLinkKindKcp; }

void KcpConn::SetWndSize(int send, int receive) {
  core_->KcpWndSize(send > 0 ? std::max(send, kMinSendWindow) : send, receive);
}

void KcpConn::SetNoDelay(int nodelay, int interval, int resend, int nc) {
  core_->KcpNoDelay(nodelay, interval, resend, nc);
}

int KcpConn::SendConnect(BufferPtr buffer) {
  // A link opened on a lost conversation would wait for its reply for ever.
  if (lost_) report_loss_ = true;
  return Send(std::move(buffer));
}

int KcpConn::Send(BufferPtr buffer) {
  if (!buffer || buffer->ReadableBytes() == 0) return 0;
  {
    CKYGuard guard(queue_mutex_);
    queued_bytes_ += buffer->ReadableBytes();
    queue_.push_back(std::move(buffer));
    // Update may be held up for seconds by a slow receiver; senders must not run on meanwhile.
    if (IsQueueFull()) MarkFull();
  }
  Wake();
  return 0;
}

uint32_t KcpConn::Update(uint32_t now) {
  core_->KcpUpdate(now);
  SendOutgoing();
  Exchange();
  Flush();
  return core_->KcpCheck(now) - now;
}

uint32_t KcpConn::RecvData(uint32_t now) {
  Exchange();
  return core_->KcpCheck(now) - now;
}

void KcpConn::Flush() {
  core_->KcpFlush();
  SendOutgoing();
}

void KcpConn::Exchange() {
  DeliverMessages();
  MoveQueuedData();
  UpdateSendState();
  if (report_loss_ && report_loss_.exchange(false)) ReportState(cut_ ? kCut : kLost);
}

void KcpConn::DeliverMessages() {
  for (int size; !torn_ && (size = core_->PeekSize()) >= 0;) {
    const auto message = boost::make_shared<udp::Message>(socket(), static_cast<size_t>(size));
    message->Commit(static_cast<size_t>(core_->KcpRecv(message->WriteBegin())));
    if (size > 0) Deliver(message);
  }
  if (core_->IsReceiveBlocked()) {
    cut_ = true;
    Lose("a message of the peer's can never be received");
  }
}

void KcpConn::MoveQueuedData() {
  // Whole segments, so that only the borders of messages depend on the cut.
  const size_t piece_size = core_->MaxSendSize();
  while (queued_bytes_ > 0 && core_->Backlog() <= BacklogLimit()) {
    const BufferPtr buffer = TakeQueued();
    for (ByteView rest = buffer->Readable(); !rest.empty() && !torn_; rest = rest.Sub(piece_size)) {
      const ByteView piece = rest.Sub(0, piece_size);
      torn_ = core_->KcpSend(piece.data(), static_cast<int>(piece.size())) != 0;
    }
  }
  if (torn_) Lose("bytes of the stream are missing");
}

BufferPtr KcpConn::TakeQueued() {
  CKYGuard guard(queue_mutex_);
  BufferPtr buffer = std::move(queue_.front());
  queue_.pop_front();
  queued_bytes_ -= buffer->ReadableBytes();
  return buffer;
}

void KcpConn::Lose(const char* reason) {
  if (lost_.exchange(true)) return;
  KYLogPrintf(kNetComTag, "KcpConn::Update ===============> conv %x lost: %s!", GetConv(), reason);
  report_loss_ = true;
}

void KcpConn::Input(const udp::MessagePtr& message) {
  if (core_->KcpInput(message->Readable()) == 0) FollowSender(message->sender());
}

void KcpConn::OnInterrupted() noexcept {
  torn_ = true;
  cut_ = true;
  report_loss_ = true;  // even if it was reported before: that report may be what was cut short
  outgoing_.clear();
  outgoing_sizes_.clear();
}

void KcpConn::FollowSender(const platform::SocketAddress& sender) {
  if (!sender.IsIp() || peer() == sender) return;
  CKYGuard guard(address_mutex_);
  last_address_ = sender.HostAndPort();
  MoveTo(last_address_, sender);
}

std::string KcpConn::UpdateAddr(const std::string& address) {
  CKYGuard guard(address_mutex_);
  if (address == last_address_) return address;
  last_address_ = address;
  const auto resolved = Resolve(address);
  if (!resolved) return address;
  MoveTo(address, *resolved);
  return resolved->HostAndPort();
}

void KcpConn::MoveTo(const std::string& address, const platform::SocketAddress& peer) {
  SetPeer(peer);
  std::string host;
  std::string port;
  SplitHostPort(address, host, port);
  KYLogPrintf(kNetComTag, "KcpConn::UpdateAddr  %s, host %s, port %s, fa_ %d", address.c_str(),
              host.c_str(), port.c_str(), family());
}

std::optional<platform::SocketAddress> KcpConn::PeerOrLog() const {
  const auto to = peer();
  if (!to) KYLogPrintf(kNetComTag, "SendUdpMessage addr_info_ == nullptr!!!!!");
  return to;
}

bool KcpConn::SendUdpMessage(ByteView datagram) {
  return PeerOrLog() && IKcpConn::SendUdpMessage(datagram);
}

void KcpConn::OnOutput(ByteView segments) {
  const size_t start = outgoing_.size();
  const size_t size = head_length() + segments.size();
  outgoing_.resize(start + head_length());
  outgoing_.insert(outgoing_.end(), segments.begin(), segments.end());
  if (!FillHead(outgoing_.data() + start, size)) {
    // Without its head the datagram would be of no protocol, with a client's bytes in it.
    outgoing_.resize(start);
    return;
  }
  outgoing_sizes_.push_back(size);
  if (outgoing_sizes_.size() == platform::kMaxDatagramBatch) SendOutgoing();
}

void KcpConn::SendOutgoing() {
  if (outgoing_sizes_.empty()) return;
  // Stop waits for a send in progress, so that after it nothing leaves, what was batched included.
  SendUnlessStopped([this] {
    if (const auto to = PeerOrLog()) {
      platform::SendDatagrams(socket(), outgoing_.data(), outgoing_sizes_, *to);
    }
  });
  outgoing_.clear();
  outgoing_sizes_.clear();
}

}  // namespace zolcloud::kcp
