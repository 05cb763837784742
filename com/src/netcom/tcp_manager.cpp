#include "netcom/tcp_manager.h"

#include <boost/make_shared.hpp>
#include <utility>

#include "netcom/tcp_session.h"
#include "toolkit/kylog.h"
#include "toolkit/log_tags.h"

namespace zolcloud {
namespace {

using zolbase::CKYGuard;
using zolbase::kFailed;
using zolbase::kOk;
using zolbase::KYLogPrintf;

template <typename Map>
typename Map::mapped_type Find(zolbase::CKYMutex& mutex, const Map& map, uint32_t port_id) {
  CKYGuard guard(mutex);
  const auto entry = map.find(port_id);
  return entry == map.end() ? nullptr : entry->second;
}

template <typename Map>
typename Map::mapped_type Take(zolbase::CKYMutex& mutex, Map& map, uint32_t port_id) {
  CKYGuard guard(mutex);
  auto entry = map.extract(port_id);
  return entry ? std::move(entry.mapped()) : nullptr;
}

}  // namespace

TcpManager::TcpManager(boost::weak_ptr<EventLoopThreadPool> pool) : pool_(std::move(pool)) {}

TcpManager::~TcpManager() = default;

uint32_t TcpManager::CreateListen(NetComSession&& descriptor) {
  descriptor.type_mask = NetComSession::kListening;
  {
    CKYGuard guard(mutex_);
    do {
      descriptor.port_id = ids_.Next(PortKind::kTcpListen);
    } while (listens_.count(descriptor.port_id));
  }
  const uint32_t port_id = descriptor.port_id;
  const auto listen = boost::make_shared<TcpListen>(std::move(descriptor), this);
  const int result = listen->StartListen();
  KYLogPrintf(kNetComTag,
              "uint TcpManager::CreateListen(NetComSession &&netdata) ret == %d portid:%x\n",
              result, port_id);
  if (result != kOk) return 0;
  CKYGuard guard(mutex_);
  listens_.emplace(port_id, listen);
  return port_id;
}

uint16_t TcpManager::GetListenPort(uint32_t port_id) {
  if (const ListenPtr listen = Find(mutex_, listens_, port_id)) return listen->GetListenPort();
  KYLogPrintf(kNetComTag, "TcpManager::GetListenPort fail : not find port id .. portid [%x]\n",
              port_id);
  return 0;
}

int TcpManager::DeleteListen(uint32_t port_id) {
  const ListenPtr listen = Take(mutex_, listens_, port_id);
  if (!listen) {
    KYLogPrintf(kNetComTag, "TcpManager::DeleteListen fail : not find port id .. portid [%x]\n",
                port_id);
    return kFailed;
  }
  listen->StopListen();
  return kOk;
}

uint32_t TcpManager::CreateSession(NetComSession&& descriptor) {
  KYLogPrintf(kNetComTag, "uint TcpManager::CreateSession(NetComSession &&netdata)\n");
  const EventLoopPtr loop = descriptor.loop;
  const bool has_socket = descriptor.fd != platform::kInvalidSocket;
  // In the table before it opens, since its first callback may already use the id.
  const SessionPtr session = AddSession(std::move(descriptor));
  const uint32_t port_id = session->port_id();
  KYLogPrintf(kNetComTag, "uint TcpManager::CreateSession(NetComSession &&netdata) portid:%x\n",
              port_id);
  if (has_socket) {
    loop->QueueInLoop([session] { session->OpenAccept(); });
  } else if (!session->OpenConnect()) {
    Take(mutex_, sessions_, port_id);
    return 0;
  }
  return port_id;
}

void TcpManager::OnAccept(NetComSession* descriptor) {
  if (const auto pool = pool_.lock()) descriptor->loop = pool->GetNextLoop();
  descriptor->loop->RunInLoop([session = AddSession(*descriptor)] { session->OpenAccept(); });
}

int TcpManager::DeleteSession(uint32_t port_id) {
  const SessionPtr session = Take(mutex_, sessions_, port_id);
  if (!session) return kFailed;
  session->BeginClose();
  return kOk;
}

int TcpManager::SendData(uint32_t port_id, const void* data, int32_t length) {
  const SessionPtr session = FindSessionToSend(port_id);
  return session ? session->SendNow(data, length, kSendTimeoutMs) : kFailed;
}

int TcpManager::SendData(uint32_t port_id, CZOLDataBuffer* buffer) {
  const SessionPtr session = FindSessionToSend(port_id);
  if (!session || !buffer) return kFailed;
  session->QueueSend(buffer);
  return kOk;
}

int TcpManager::SetRecvState(uint32_t port_id, bool on) {
  const SessionPtr session = Find(mutex_, sessions_, port_id);
  if (!session) {
    KYLogPrintf(kNetComTag, "TcpManager::SetRecvState fail : not find port id ..portid[%x]",
                port_id);
    return kFailed;
  }
  session->SetRecvState(on);
  return kOk;
}

int TcpManager::SetPreLen(uint32_t port_id) {
  if (Find(mutex_, sessions_, port_id)) return kOk;
  KYLogPrintf(kNetComTag, "TcpManager::SetPreLen fail : not find port id .. portid[%x]", port_id);
  return kFailed;
}

TcpManager::SessionPtr TcpManager::AddSession(NetComSession descriptor) {
  CKYGuard guard(mutex_);
  // After the counter has wrapped, an id may still belong to a long-lived session.
  do {
    descriptor.port_id = ids_.Next(PortKind::kTcpSession);
  } while (sessions_.count(descriptor.port_id));
  const auto session = boost::make_shared<TcpSession>(std::move(descriptor));
  sessions_.emplace(session->port_id(), session);
  return session;
}

TcpManager::SessionPtr TcpManager::FindSessionToSend(uint32_t port_id) {
  SessionPtr session = Find(mutex_, sessions_, port_id);
  if (!session)
    KYLogPrintf(kNetComTag, "TcpManager::SendData fail : not find port id .. portid[%x]", port_id);
  return session;
}

}  // namespace zolcloud
