#include "udp/kcp_link_client.h"

#include <boost/weak_ptr.hpp>
#include <utility>

#include "rbudp/udp_datagram_head.h"
#include "toolkit/kylog.h"
#include "toolkit/log_tags.h"
#include "udp/kcp_tuning.h"

namespace zolcloud {
namespace {

using zolbase::CKYGuard;
using zolbase::KYLogPrintf;

BufferPtr PacketBuffer(uint32_t link_id, ByteView packet) {
  BufferPtr buffer = Buffer::Create(packet.size());
  buffer->Append(packet);
  buffer->set_id(link_id);
  return buffer;
}

const char* FailureText(LinkStream::Result result) {
  switch (result) {
    case LinkStream::Result::kWrongFlag:
      return "NetComKcpLink::DoRecvData dwNetHeadFlag != ZOL_D_SMP_COM_PACKET_FLAG.";
    case LinkStream::Result::kZeroSize:
      return "ZOL_F_DREL_MC_RbUdp_DoRecvData dwPacketSize error.";
    case LinkStream::Result::kTooLarge:
      return "ZOL_F_DREL_MC_RbUdp_DoRecvData iPacketDataLen >= 1024*1024*20.";
    case LinkStream::Result::kOk:
      break;
  }
  return nullptr;
}

}  // namespace

KcpLinkClient::KcpLinkClient(NetComKcpPtr holder) : holder_(std::move(holder)) {}

KcpLinkClient::~KcpLinkClient() {
  KYLogPrintf(kNetComTag, "KcpLinkClient::~KcpLinkClient()");
  if (!conn_) return;
  conn_->Stop();
  const bool stopped = holder_->stopped();
  KYLogPrintf(kNetComTag, "NetComKcp::DisConnect stop_ == %d", stopped);
  if (!stopped) holder_->server().EraseKcpConnConv(conn_->GetConv());
}

int KcpLinkClient::Init(platform::Socket socket, uint32_t conv, const std::string& address,
                        const KcpParam* param, int mode) {
  conn_ = holder_->CreateConn(socket, conv, mode,
                              [param](kcp::IKcpConn& conn) { ApplyKcpParam(param, conn); });
  conn_->SetMessageCallback([weak = weak_from_this()](EventLoop*, const udp::MessagePtr& message) {
    if (const auto self = weak.lock()) self->OnMessage(*message);
  });
  conn_->SetStateCallback([weak = weak_from_this()](int state) {
    if (const auto self = weak.lock()) self->OnState(state);
  });
  conn_->SetLinkClosedCallback([weak = weak_from_this()](uint32_t link_id, bool cut) {
    const auto self = weak.lock();
    if (const auto link = self ? self->Find(link_id) : nullptr) self->Lose(link, cut);
  });
  holder_->UpdateConv(*conn_, conn_->UpdateAddr(address));
  return 0;
}

void KcpLinkClient::SetCallbacks(Callbacks callbacks) {
  // Outlives the guard, so the old callbacks are released outside the lock.
  auto other = std::make_shared<const Callbacks>(std::move(callbacks));
  CKYGuard guard(mutex_);
  callbacks_.swap(other);
}

template <typename Handler, typename... Arguments>
void KcpLinkClient::Notify(Handler Callbacks::*callback, const Arguments&... arguments) const {
  std::shared_ptr<const Callbacks> callbacks;
  {
    CKYGuard guard(mutex_);
    callbacks = callbacks_;
  }
  if (callbacks && (*callbacks).*callback) ((*callbacks).*callback)(arguments...);
}

void KcpLinkClient::Connect(const KcpLinkConnPtr& link) {
  link->SetConn(conn_);
  {
    CKYGuard guard(mutex_);
    opening_[link->link_id()] = link;
  }
  holder_->server().loop()->RunInLoop([self = shared_from_this(), link] { self->OnConnect(link); });
}

void KcpLinkClient::OnConnect(const KcpLinkConnPtr& link) {
  const uint32_t id = link->link_id();
  // Held across the send, so that a disconnect cannot overtake the request.
  CKYGuard guard(mutex_);
  if (!Erase(opening_, link)) return;  // closed in the meantime
  link->state_ = KcpLinkConn::kConnecting;
  links_[id] = link;

  const uint8_t channel = WireChannel(link->channel_, link->tls_);
  KYLogPrintf(kNetComTag, "KcpLinkClient::OnConnect SrcId == %x Channel:%d", id, channel);
  conn_->SendConnect(PacketBuffer(id, EncodeLinkConnect(id, channel)));
}

void KcpLinkClient::OnClose(uint32_t link_id) {
  CKYGuard guard(mutex_);
  opening_.erase(link_id);
  const KcpLinkConnPtr link = Find(link_id);
  if (!link) return;
  KYLogPrintf(kNetComTag, "KcpLinkClient::OnClose");
  conn_->SendClose(PacketBuffer(link_id, EncodeLinkDisconnect(link->peer_link_id_, link_id)));
  link->state_ = KcpLinkConn::kClosed;
  links_.erase(link_id);
}

KcpLinkConnPtr KcpLinkClient::Find(uint32_t link_id) const {
  CKYGuard guard(mutex_);
  const auto found = links_.find(link_id);
  return found != links_.end() ? found->second : nullptr;
}

bool KcpLinkClient::LinksShareOneStream() const {
  return conn_->GetType() == UdpDatagramHead::kLinkKindKcp;
}

void KcpLinkClient::OnMessage(const udp::Message& message) {
  if (LinksShareOneStream()) {
    DoRecvData(stream_, message.Readable());
  } else if (const KcpLinkConnPtr link = message.id() != 0 ? Find(message.id()) : nullptr) {
    DoRecvData(link->stream_, message.Readable());
  }
}

bool KcpLinkClient::DoRecvData(LinkStream& stream, ByteView bytes) {
  const char* failure =
      FailureText(stream.Feed(bytes, [this](ByteView packet) { Dispatch(packet); }));
  if (failure) KYLogPrintf(kNetComTag, "%s", failure);
  return !failure;
}

void KcpLinkClient::Dispatch(ByteView bytes) {
  const auto packet = DecodeLinkPacket(bytes);
  if (!packet) return;
  switch (LinkCommand{packet->head.command}) {
    case LinkCommand::kConnect:
      return OnP2PRequConnect(*packet);
    case LinkCommand::kDisconnect:
      return OnP2PRequDisconect(packet->head);
    case LinkCommand::kData:
      return OnData(*packet);
  }
}

void KcpLinkClient::OnP2PRequConnect(const LinkPacket& packet) {
  if (packet.head.response == 0) return;
  KcpLinkConnPtr link;
  {
    CKYGuard guard(mutex_);
    link = Find(packet.head.destination_id);
    // Each report sets the user sending, so repeated replies could get around a full backlog.
    if (!link || link->state_ != KcpLinkConn::kConnecting) return;
    if (packet.head.result == 0) {
      link->peer_link_id_ = packet.device_link_id;
      KYLogPrintf(kNetComTag,
                  "KcpLinkClient::OnP2PRequConnect :   conn_destip_  %x, connectid_ %x!",
                  packet.device_link_id, link->link_id());
      link->state_ = KcpLinkConn::kConnected;
    } else {
      KYLogPrintf(kNetComTag, "KcpLinkClient::OnP2PRequConnect : connectid_ %x refused, result %d!",
                  link->link_id(), static_cast<int32_t>(packet.head.result));
      // It stays in the map, so that the user's OnClose frees what the transport holds for it.
      link->state_ = KcpLinkConn::kClosed;
    }
  }
  Notify(&Callbacks::on_connection, link);
  Notify(&Callbacks::on_buffer_state, link, conn_->CanSend());
}

void KcpLinkClient::OnP2PRequDisconect(const LinkHead& head) {
  KYLogPrintf(kNetComTag, "KcpLinkClient::OnP2PRequDisconect == %d", head.response);
  if (head.response != 0) return;
  KYLogPrintf(kNetComTag, "Disconnect the TCP connection logic_data, src id is %x. dest_connid_:%x",
              head.source_id, head.destination_id);

  // Devices put our id in either place.
  if (const KcpLinkConnPtr link = Find(head.source_id)) {
    KYLogPrintf(kNetComTag, "11111 it->second->Channel()  ==%d", link->Channel());
    if (!Disconnect(link)) return;
  }
  if (const KcpLinkConnPtr link = Find(head.destination_id)) Disconnect(link);
}

// False for a link on channel 0, which only our side closes.
bool KcpLinkClient::Disconnect(const KcpLinkConnPtr& link) {
  if (link->Channel() == 0) return false;
  {
    CKYGuard guard(mutex_);
    link->state_ = KcpLinkConn::kClosed;
    // The user's OnClose will not find the link, and a device may leave its stream open.
    if (Erase(links_, link) && !LinksShareOneStream()) {
      conn_->SendClose(PacketBuffer(link->link_id(), {}));
    }
  }
  Notify(&Callbacks::on_connection, link);
  return true;
}

void KcpLinkClient::OnData(const LinkPacket& packet) {
  if (packet.head.response == 1) return;
  KcpLinkConnPtr link = Find(packet.head.source_id);
  if (!link) link = Find(packet.head.destination_id);
  if (link && link->state_ != KcpLinkConn::kClosed) {
    Notify(&Callbacks::on_data, link, packet.payload);
  }
}

void KcpLinkClient::OnState(int state) {
  const bool lost = state == kcp::IKcpConn::kLost || state == kcp::IKcpConn::kCut;
  // Links with streams of their own have each been reported. Any that is left is just being opened.
  if (lost && !LinksShareOneStream()) return;
  Links links;
  {
    CKYGuard guard(mutex_);
    links = links_;
  }
  for (const auto& [id, link] : links) {
    if (!lost) {
      Notify(&Callbacks::on_buffer_state, link, state == kcp::IKcpConn::kSendAvailable);
    } else {
      Lose(link, state == kcp::IKcpConn::kCut || stream_.HasIncomplete());
    }
  }
  if (lost) Notify(&Callbacks::on_lost);
}

void KcpLinkClient::Lose(const KcpLinkConnPtr& link, bool cut) {
  // A packet that has begun and will not end is a gap too.
  if (cut || link->stream_.HasIncomplete()) link->cut_ = true;
  if (link->state_.exchange(KcpLinkConn::kClosed) != KcpLinkConn::kClosed) {
    Notify(&Callbacks::on_connection, link);
  }
}

// Erases that very link, and not a successor with its id.
bool KcpLinkClient::Erase(Links& links, const KcpLinkConnPtr& link) {
  const auto found = links.find(link->link_id());
  if (found == links.end() || found->second != link) return false;
  links.erase(found);
  return true;
}

}  // namespace zolcloud
