#include "netcom/tcp_manager.h"

#include <algorithm>
#include <boost/make_shared.hpp>
#include <utility>

#include "netcom/tcp_session.h"
#include "toolkit/kylog.h"
#include "toolkit/log_tags.h"

namespace zolcloud {

using zolbase::kFailed;
using zolbase::kOk;
using zolbase::KYLogPrintf;

TcpManager::TcpManager(boost::weak_ptr<EventLoopThreadPool> pool) : pool_(std::move(pool)) {}

TcpManager::~TcpManager() = default;

uint32_t TcpManager::CreateListen(NetComSession&& descriptor) {
  descriptor.type_mask = NetComSession::kListening;
  uint32_t port_id = 0;
  const auto listen = listens_.Add([&](uint32_t id) {
    descriptor.port_id = port_id = id;
    return boost::make_shared<TcpListen>(std::move(descriptor), this);
  });
  const int result = listen->StartListen();
  KYLogPrintf(kNetComTag,
              "uint TcpManager::CreateListen(NetComSession &&netdata) ret == %d portid:%x\n",
              result, port_id);
  if (result == kOk) return port_id;
  listens_.Take(port_id);
  return 0;
}

uint16_t TcpManager::GetListenPort(uint32_t port_id) {
  if (const auto listen = listens_.Find(port_id)) return listen->GetListenPort();
  KYLogPrintf(kNetComTag, "TcpManager::GetListenPort fail : not find port id .. portid [%x]\n",
              port_id);
  return 0;
}

int TcpManager::DeleteListen(uint32_t port_id) {
  const auto listen = listens_.Take(port_id);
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
    sessions_.Take(port_id);
    return 0;
  }
  return port_id;
}

void TcpManager::OnAccept(NetComSession* descriptor) {
  if (const auto pool = pool_.lock()) descriptor->loop = pool->GetNextLoop();
  descriptor->loop->RunInLoop([session = AddSession(*descriptor)] { session->OpenAccept(); });
}

int TcpManager::DeleteSession(uint32_t port_id) {
  const SessionPtr session = sessions_.Take(port_id);
  if (!session) return kFailed;
  session->BeginClose();
  return kOk;
}

int TcpManager::SetAbortiveClose(uint32_t port_id) {
  const SessionPtr session = sessions_.Find(port_id);
  if (!session) return kFailed;
  session->SetAbortiveClose();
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
  const SessionPtr session = sessions_.Find(port_id);
  if (!session) {
    KYLogPrintf(kNetComTag, "TcpManager::SetRecvState fail : not find port id ..portid[%x]",
                port_id);
    return kFailed;
  }
  session->SetRecvState(on);
  return kOk;
}

int TcpManager::SetPreLen(uint32_t port_id, int32_t room) {
  if (const SessionPtr session = sessions_.Find(port_id)) {
    session->SetRoomInFront(std::max(room, 0));
    return kOk;
  }
  KYLogPrintf(kNetComTag, "TcpManager::SetPreLen fail : not find port id .. portid[%x]", port_id);
  return kFailed;
}

TcpManager::SessionPtr TcpManager::AddSession(NetComSession descriptor) {
  return sessions_.Add([&](uint32_t port_id) {
    descriptor.port_id = port_id;
    // The id stays this session's until it is taken out, so the release cannot hit another.
    return boost::make_shared<TcpSession>(std::move(descriptor),
                                          [this, port_id] { sessions_.Take(port_id); });
  });
}

TcpManager::SessionPtr TcpManager::FindSessionToSend(uint32_t port_id) {
  SessionPtr session = sessions_.Find(port_id);
  if (!session)
    KYLogPrintf(kNetComTag, "TcpManager::SendData fail : not find port id .. portid[%x]", port_id);
  return session;
}

}  // namespace zolcloud
