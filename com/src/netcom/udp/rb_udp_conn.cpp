#include "udp/rb_udp_conn.h"

#include <algorithm>
#include <boost/make_shared.hpp>
#include <utility>

#include "rbudp/udp_datagram_head.h"
#include "toolkit/kylog.h"
#include "toolkit/log_tags.h"

namespace zolcloud {
namespace {

using zolbase::CKYGuard;
using zolbase::KYLogPrintf;

constexpr size_t kMaxMessageSize = 1024 * 1024;
// Twice the largest send window.
constexpr size_t kMaxRequestBytes = 2 * LogicConn::kMaxWindowThreshold;

// These only name our logic connections inside the module; every datagram goes to the peer.
constexpr uint32_t kNominalAddress = 0x7F000001;
constexpr uint16_t kNominalPort = 50000;

RbUdpPeer SenderOf(const udp::Message& message) {
  const platform::SocketAddress& sender = message.sender();
  const uint32_t in_network_order = sender.family() == AF_INET ? sender.Ipv4() : UINT32_MAX;
  return {static_cast<uint32_t>(message.socket()),
          LoadBe32(reinterpret_cast<const uint8_t*>(&in_network_order)), sender.port()};
}

}  // namespace

bool RbConnInfo::CanTakeData() const {
  const LogicConn* conn = ZOL_F_RB_UDP_FindLogicConn(module_, connection_id_);
  return conn && conn->CanTakeData() && queued_bytes_ < static_cast<size_t>(conn->send_window);
}

bool RbConnInfo::Send(BufferPtr buffer) {
  if (!pending_) return SendNow(*buffer, "RbConnInfo::Send 2 : ZOL_F_RB_UDP_SendData fail!");
  queued_bytes_ += buffer->ReadableBytes();
  queue_.push_back(std::move(buffer));
  return true;
}

bool RbConnInfo::FlushSendQueue() {
  pending_ = false;
  queued_bytes_ = 0;
  for (const BufferPtr& buffer : std::exchange(queue_, {})) {
    if (!SendNow(*buffer, "RbConnInfo::Send 1 : ZOL_F_RB_UDP_SendData fail!")) return false;
  }
  return true;
}

bool RbConnInfo::SendNow(const Buffer& buffer, const char* failure) {
  if (ZOL_F_RB_UDP_SendData(&module_, connection_id_, buffer.Readable())) return true;
  KYLogPrintf(kNetComTag, "%s", failure);
  return buffer.ReadableBytes() == 0;  // refused as well, but it leaves no gap
}

int RbUdpConn::Init(uint32_t conv, platform::Socket socket) {
  Release();
  module_ = ZOL_F_RB_UDP_CreateRbUdpModule(
      [this](const RbUdpPeer&, ByteView datagram, RbUdpSendKind) { OnModuleSend(datagram); });
  IKcpConn::Init(conv, socket);
  if (!module_) {
    KYLogPrintf(kNetComTag, "RbUdp::CreateRbUdpListen : ZOL_F_RB_UDP_CreateRbUdpModule fail .");
    return -1;
  }
  KYLogPrintf(kNetComTag, "RbUdpConn::Init : conv_ %x .", conv);
  return 0;
}

void RbUdpConn::Release() {
  links_.clear();
  ZOL_F_RB_UDP_DestroyRbUdpModule(module_);
}

int RbUdpConn::GetType() const { return UdpDatagramHead::kLinkKindRbUdp; }

int RbUdpConn::Queue(std::vector<BufferPtr> Requests::*list, BufferPtr& buffer) {
  if (!buffer) return 0;
  {
    CKYGuard guard(requests_mutex_);
    requests_.bytes += buffer->ReadableBytes();
    (requests_.*list).push_back(std::move(buffer));
    // A slow receiver can keep Update from taking these for seconds.
    if (requests_.bytes > kMaxRequestBytes) MarkFull();
  }
  Wake();
  return 0;
}

int RbUdpConn::PushSendData(BufferPtr buffer) {
  CKYGuard guard(requests_mutex_);
  extra_.push_back(std::move(buffer));
  return 0;
}

void RbUdpConn::Input(const udp::MessagePtr& message) {
  if (!module_) return;
  const ByteView datagram = message->Readable();
  // Before the module answers, so that the answer takes the new way.
  if (message->sender().IsIp() && !(peer() == message->sender()) &&
      ZOL_F_RB_UDP_IsOfConnection(*module_, datagram)) {
    SetPeer(message->sender());
  }
  if (ZOL_F_RB_UDP_PR_InputRecvUdpData(*module_, SenderOf(*message), datagram)) RunModule();
}

uint32_t RbUdpConn::Update(uint32_t /*now*/) {
  // The server hands in this pass's datagrams after its updates.
  if (module_) {
    ZOL_F_RB_UDP_StartPass(*module_);
    RunModule();
  }
  SetupLogicConnect();
  UpdateSendState();
  return kUpdateIntervalMs;
}

void RbUdpConn::RunModule() {
  if (std::exchange(interrupted_, false)) {
    while (!links_.empty()) LoseLink(links_.begin(), /*cut=*/true);
  }
  ZOL_F_RB_UDP_DoTimers(*module_);
  for (RbUdpEvent event; ZOL_F_TOOLS_QUEUE_GetData(*module_, event);) {
    const auto link = FindByConnection(event.connection_id);
    switch (event.type) {
      case RbUdpEvent::kAccepted:
        break;
      case RbUdpEvent::kClosed:
        if (link == links_.end()) {
          ReportIfLast();
        } else {
          LoseLink(link, event.result == RbUdpEvent::kBytesMissing);
        }
        break;
      case RbUdpEvent::kDataAvailable:
        DeliverRecvData(event.connection_id);
        break;
      case RbUdpEvent::kConnectResult:
        if (link == links_.end()) break;
        event.result == RbUdpEvent::kConnected ? OnConnected(link) : LoseLink(link);
        break;
      case RbUdpEvent::kSendSpace:
        UpdateSendState();
        break;
    }
  }
}

void RbUdpConn::OnConnected(Links::iterator link) {
  if (!link->second.FlushSendQueue()) return LoseLink(link);
  if (link->second.closing()) CloseLink(link);
}

void RbUdpConn::DeliverRecvData(uint32_t connection_id) {
  const auto link = FindByConnection(connection_id);
  const uint32_t link_id = link != links_.end() ? link->first : 0;
  const LogicConn* conn = ZOL_F_RB_UDP_FindLogicConn(*module_, connection_id);
  while (conn && !conn->receive_buffer.empty()) {
    const size_t size = std::min(conn->receive_buffer.size(), kMaxMessageSize);
    const auto message = boost::make_shared<udp::Message>(socket(), size);
    message->set_id(link_id);
    message->Commit(ZOL_F_RB_UDP_RecvData(*module_, connection_id, message->WriteBegin(), size));
    if (message->ReadableBytes() == 0) return;
    Deliver(message);
  }
}

void RbUdpConn::SetupLogicConnect() {
  // All three lists at once, or a close could overtake the data queued just before it.
  Requests requests;
  {
    CKYGuard guard(requests_mutex_);
    std::swap(requests, requests_);
  }
  for (BufferPtr& request : requests.connects) OpenLink(std::move(request));
  for (BufferPtr& buffer : requests.data) {
    const auto link = links_.find(buffer->id());
    if (link == links_.end() || link->second.closing()) continue;
    if (!link->second.Send(std::move(buffer))) LoseLink(link);
  }
  for (const BufferPtr& request : requests.closes) {
    const auto link = links_.find(request->id());
    if (link != links_.end() && !link->second.DeferClose()) CloseLink(link);
  }
}

void RbUdpConn::OpenLink(BufferPtr request) {
  const uint32_t link_id = request->id();
  if (const auto replaced = links_.find(link_id); replaced != links_.end()) CloseLink(replaced);
  const RbUdpPeer name{static_cast<uint32_t>(socket()), kNominalAddress, kNominalPort};
  const uint32_t connection_id = module_ ? ZOL_F_RB_UDP_SetupLogicConnect(*module_, name) : 0;
  if (connection_id == 0) return ReportLinkClosed(link_id);
  links_.try_emplace(link_id, *module_, connection_id).first->second.Send(std::move(request));
}

bool RbUdpConn::IsBacklogFull() const {
  for (const auto& [id, link] : links_) {
    if (!link.closing() && !link.CanTakeData()) return true;
  }
  CKYGuard guard(requests_mutex_);
  return requests_.bytes > kMaxRequestBytes;
}

RbUdpConn::Links::iterator RbUdpConn::FindByConnection(uint32_t connection_id) {
  return std::find_if(links_.begin(), links_.end(), [connection_id](const auto& link) {
    return link.second.connection_id() == connection_id;
  });
}

void RbUdpConn::CloseLink(Links::iterator link) {
  ZOL_F_RB_UDP_CloseLogicConnect(*module_, link->second.connection_id());
  links_.erase(link);
}

void RbUdpConn::LoseLink(Links::iterator link, bool cut) {
  const uint32_t link_id = link->first;
  CloseLink(link);
  ReportLinkClosed(link_id, cut);
  ReportIfLast();
}

void RbUdpConn::ReportIfLast() {
  {
    CKYGuard guard(requests_mutex_);
    if (!links_.empty() || !requests_.connects.empty()) return;
  }
  ReportState(kLost);
}

}  // namespace zolcloud
