#include "toolkit/kysocket.h"

#include <algorithm>
#include <utility>

#include "platform/lookup.h"
#include "platform/readiness.h"
#include "platform/socket.h"
#include "toolkit/kyevent.h"
#include "toolkit/kylog.h"
#include "toolkit/log_tags.h"
#include "toolkit/socket_io.h"

namespace zolcloud {
namespace {

using platform::kInvalidSocket;
using platform::Socket;
using zolbase::CKYString;
using zolbase::kFailed;
using zolbase::kOk;
using zolbase::KYLogPrintf;
using zolbase::KYPrintf;

constexpr uint32_t kStreamBufferSize = 32768;
constexpr int kMulticastReceiveBufferSize = 524288;
constexpr int kListenBacklog = 128;
constexpr int kConnectWaits = 3;
constexpr uint32_t kConnectPauseMs = 100;

int32_t CopyOut(const CKYSocketAddress& address, CKYSocketAddress* out) {
  if (!out) return zolbase::kInvalidArgument;
  *out = address;
  return kOk;
}

// A non-blocking socket bound to the address, with address reuse on; or the invalid handle.
Socket OpenReusable(const CKYSocketAddress& address, int type) {
  if (!address.IsValid()) return kInvalidSocket;
  const platform::SocketAddress local = ToPlatform(address);
  const Socket socket = platform::OpenSocket(local.family(), type);
  if (socket == kInvalidSocket) return kInvalidSocket;

  const bool logs = type == SOCK_STREAM;
  if (!platform::SetReuseAddress(socket)) {
    if (logs) KYPrintf("TCPOpen: setsockopt failed( error = %d)\n", platform::LastError());
  } else if (!platform::Bind(socket, local)) {
    const int error = platform::LastError();
    if (logs) {
      KYPrintf("TCPOpen: bind failed( error = %d, addr = %s)\n", error,
               local.HostAndPort().c_str());
    }
  } else if (platform::SetBlocking(socket, false)) {
    return socket;
  }
  platform::CloseSocket(socket);
  return kInvalidSocket;
}

Socket OpenAndName(CKYSocketAddress* address, int type) {
  const Socket socket = address ? OpenReusable(*address, type) : kInvalidSocket;
  if (socket != kInvalidSocket) address->SetSocketName(socket);
  return socket;
}

int32_t CheckMembership(Socket socket, const CKYSocketAddress& local,
                        const CKYSocketAddress& group) {
  if (socket == kInvalidSocket || !local.IsValid() || !group.IsValid() ||
      local.GetFamily() != group.GetFamily()) {
    return zolbase::kInvalidArgument;
  }
  return local.GetFamily() == AF_INET ? kOk : zolbase::kOutOfRange;
}

bool ReportRefusal(bool accepted, const char* option) {
  if (!accepted) KYPrintf("%s Error.(error = %d)\n", option, platform::LastError());
  return accepted;
}

// Positive when the socket is in the set or, without one, ready now; else 0, or -1 for a failure.
int Readiness(Socket socket, const SocketSet* ready, int wanted) {
  return ready ? ready->Contains(socket) : platform::WaitFor(socket, wanted, 0);
}

int ReceiveWholeDatagram(Socket socket, void* buffer, size_t size) {
  return platform::ReceiveFrom(socket, buffer, size, nullptr);
}

bool AwaitConnect(Socket socket, uint32_t timeout_ms) {
  for (int i = 0; i < kConnectWaits; ++i) {
    const int ready = platform::WaitFor(socket, platform::kWritable, timeout_ms);
    if (ready != 0) return ready > 0 && platform::TakePendingError(socket) == 0;
    zolbase::KYSleepMS(kConnectPauseMs);
  }
  return false;
}

void MoveBytes(CKYString& from, CKYString& to) {
  if (to.Size() != from.Size()) to.Init(from.Length() + from.GetSpace());
  to.AppendDAT(from.GetBuffer(), from.Length());
  from.Empty();
}

Socket OpenListener(const platform::Endpoint& endpoint, const char* service) {
  const platform::AddressInfo& info = endpoint.info;
  const Socket socket = platform::OpenSocket(info.family, info.type, info.protocol);
  if (socket == kInvalidSocket) return kInvalidSocket;
  platform::SetBlocking(socket, false);
  if (info.family == AF_INET6) platform::SetDualStack(socket);

  const uint16_t port = endpoint.address.port();
  const int port_in_network_order = (port & 0xFF) << 8 | port >> 8;
  KYLogPrintf(kNetComTag,
              "listen IPv%d address: %s (%s) addrlen(%zu) listenfd[%d] listen port %s, (%d)\n",
              info.family == AF_INET6 ? 6 : 4, endpoint.address.Host().c_str(),
              endpoint.canonical_name.c_str(), endpoint.address.length(), socket,
              service ? service : "", port_in_network_order);

  const bool stream = info.type == SOCK_STREAM;
  if (stream) platform::SetReuseAddress(socket);
  const bool bound = platform::Bind(socket, endpoint.address);
  KYLogPrintf(kNetComTag, "bind ret == %d", bound ? 0 : -1);
  if (bound && (!stream || platform::Listen(socket, kListenBacklog))) return socket;
  platform::CloseSocket(socket);
  return kInvalidSocket;
}

}  // namespace

CKYSocket::~CKYSocket() { platform::CloseSocket(socket_); }

int32_t CKYSocket::Open(const char*, uint16_t) { return kFailed; }

int32_t CKYSocket::Close() {
  if (!IsValid()) return kFailed;
  platform::CloseSocket(std::exchange(socket_, kInvalidSocket));
  return kOk;
}

int32_t CKYSocket::Bind(uint16_t port) {
  if (IsValid()) return kFailed;
  local_.SetPort(port);
  return kOk;
}

int32_t CKYSocket::Bind(const char* host) {
  if (IsValid()) return kFailed;
  local_.FromString(host);
  return kOk;
}

int32_t CKYSocket::Bind(const CKYSocketAddress& address) {
  return IsValid() ? kFailed : CopyOut(address, &local_);
}

int32_t CKYSocket::BindEth(const char* name, int family) {
  if (IsValid()) return kFailed;
  if (name) return local_.BindEthnet(name, family);
  return local_.Init(family) ? kOk : zolbase::kOutOfRange;
}

int32_t CKYSocket::EnableBlock(bool block) { return EnableBlock(socket_, block); }

int32_t CKYSocket::Send(const void*, int32_t, uint32_t) { return kFailed; }

int32_t CKYSocket::Send(const CKYString*, const CKYSocketAddress*) { return kFailed; }

int32_t CKYSocket::Send(const CKYString*) { return kFailed; }

int32_t CKYSocket::Recv(void*, int32_t, uint32_t) { return kFailed; }

Socket CKYSocket::Select(Socket& highest, SocketSet* read, SocketSet* write, SocketSet* error,
                         bool force_write) {
  if (!IsValid()) return kFailed;
  if (read) read->Add(socket_);
  if (write && (force_write || IsSending())) write->Add(socket_);
  if (error) error->Add(socket_);
  return highest = std::max(highest, socket_);
}

int32_t CKYSocket::OnSend(const SocketSet*) { return kFailed; }

int32_t CKYSocket::OnRecv(const SocketSet*, void*, int32_t) { return kFailed; }

int32_t CKYSocket::OnRecv(const SocketSet*, CKYSocketMSG*) { return kFailed; }

int32_t CKYSocket::OnRecv(const SocketSet*) { return kFailed; }

int32_t CKYSocket::GetLocal(CKYSocketAddress* out) const { return CopyOut(local_, out); }

int32_t CKYSocket::GetPeer(CKYSocketAddress* out) const { return CopyOut(peer_, out); }

Socket CKYSocket::TCPOpen(CKYSocketAddress* address) { return OpenAndName(address, SOCK_STREAM); }

Socket CKYSocket::UDPOpen(CKYSocketAddress* address) { return OpenAndName(address, SOCK_DGRAM); }

int32_t CKYSocket::EnableBlock(Socket socket, bool block) {
  return platform::SetBlocking(socket, block) ? kOk : kFailed;
}

int32_t CKYSocket::GetIPv4Addr(const char* text, uint32_t* address, uint32_t*) {
  if (!text) return kFailed;
  const auto parsed = platform::SocketAddress::FromLiteral(text);
  if (address) *address = parsed && parsed->family() == AF_INET ? parsed->Ipv4() : UINT32_MAX;
  return kOk;
}

int32_t CKYSocket::MCASTGroupAdd(Socket socket, const CKYSocketAddress& local,
                                 const CKYSocketAddress& group) {
  if (const int32_t result = CheckMembership(socket, local, group)) return result;
  const platform::SocketAddress interface = ToPlatform(local);
  // The group is joined even where the interface for sending was refused.
  const bool sends =
      ReportRefusal(platform::SetMulticastInterface(socket, interface), "IP_MULTICAST_IF");
  const bool joined = ReportRefusal(
      platform::JoinMulticastGroup(socket, interface, ToPlatform(group)), "IP_ADD_MEMBERSHIP");
  return sends && joined ? kOk : kFailed;
}

int32_t CKYSocket::MCASTGroupDrop(Socket socket, const CKYSocketAddress& local,
                                  const CKYSocketAddress& group) {
  if (const int32_t result = CheckMembership(socket, local, group)) return result;
  const bool left = platform::LeaveMulticastGroup(socket, ToPlatform(local), ToPlatform(group));
  return ReportRefusal(left, "IP_DROP_MEMBERSHIP") ? kOk : kFailed;
}

int32_t CKYSocket::MCASTEnableLoop(Socket socket, bool enable) {
  return platform::SetMulticastLoop(socket, enable) ? kOk : kFailed;
}

bool CKYSocket::ChoosePeer(const char* host, uint16_t port) {
  return !IsValid() && host && port != 0 && peer_.FromString(host) == kOk &&
         peer_.SetPort(port) == kOk;
}

bool CKYSocket::OpenTowards(const char* host, uint16_t port, int type) {
  if (!ChoosePeer(host, port)) return false;
  local_.Init(peer_.GetFamily());
  socket_ = platform::OpenSocket(peer_.GetFamily(), type);
  if (IsValid() && !platform::Bind(socket_, ToPlatform(local_))) CKYSocket::Close();
  return IsValid();
}

int32_t CKYSocket::ConnectToPeer(bool block) {
  if (EnableBlock(block) == kOk) {
    const platform::ConnectResult result = platform::Connect(socket_, ToPlatform(peer_));
    if (result == platform::ConnectResult::kConnected) return kOk;
    if (result == platform::ConnectResult::kInProgress) return kConnectInProgress;
  }
  CKYSocket::Close();
  return kFailed;
}

int32_t CKYSocket::ShutdownAndClose() {
  if (IsValid()) platform::ShutdownBoth(socket_);
  return CKYSocket::Close();
}

CKYSocketTCP::CKYSocketTCP() {
  send_buffer_.AllocBuffer(kStreamBufferSize);
  recv_buffer_.AllocBuffer(kStreamBufferSize);
}

CKYSocketTCP::~CKYSocketTCP() { CKYSocketTCP::Close(); }

int32_t CKYSocketTCP::Open(const char* host, uint16_t port) { return OpenSock(host, port, false); }

int32_t CKYSocketTCP::Close() {
  send_buffer_.Empty();
  return ShutdownAndClose();
}

int32_t CKYSocketTCP::Send(const void* data, int32_t length, uint32_t timeout_ms) {
  return TimedSend(socket_, data, length, timeout_ms);
}

int32_t CKYSocketTCP::Send(const CKYString* text) {
  if (!text) return kFailed;
  if (text == &send_buffer_) return kOk;
  return send_buffer_.AppendDAT(text->GetBuffer(), text->Length()) < 0 ? kFailed : kOk;
}

int32_t CKYSocketTCP::Recv(void* buffer, int32_t size, uint32_t timeout_ms) {
  return TimedRecv(socket_, buffer, size, timeout_ms);
}

bool CKYSocketTCP::IsSending() const { return !send_buffer_.IsEmpty(); }

int32_t CKYSocketTCP::OnSend(const SocketSet* ready) {
  if (!IsValid()) return kFailed;
  if (!IsSending()) return 0;
  if (const int state = Readiness(socket_, ready, platform::kWritable); state <= 0) return state;
  const int32_t sent =
      SendResult(platform::Send(socket_, send_buffer_.GetBuffer(), send_buffer_.Length()));
  if (sent > 0) send_buffer_.Flush(sent);
  return sent;
}

int32_t CKYSocketTCP::OnSend(const SocketSet* ready, const void* data, int32_t length) {
  if (!IsValid() || length < 0) return kFailed;
  if (ready && !ready->Contains(socket_)) return 0;
  return SendResult(platform::Send(socket_, data, length));
}

int32_t CKYSocketTCP::OnRecv(const SocketSet* ready, void* buffer, int32_t size) {
  if (!IsValid() || !buffer || size < 1) return kFailed;
  if (const int state = Readiness(socket_, ready, platform::kReadable); state <= 0) return state;
  return ReceiveResult(platform::Receive(socket_, buffer, size));
}

int32_t CKYSocketTCP::OnRecv(const SocketSet* ready) {
  const auto room = static_cast<int32_t>(recv_buffer_.GetSpace());
  if (room < 1) return zolbase::kLimitReached;
  const int32_t count = OnRecv(ready, recv_buffer_.GetBuffer() + recv_buffer_.Length(), room);
  return count < 1 ? count : recv_buffer_.Add(count);
}

int32_t CKYSocketTCP::Accept(Socket listener) {
  if (listener == kInvalidSocket) return zolbase::kInvalidHandle;
  if (IsValid()) return zolbase::kWrongState;
  socket_ = platform::Accept(listener);
  if (!IsValid()) return kFailed;
  local_.SetSocketName(socket_);
  peer_.SetSocketPeer(socket_);
  return kOk;
}

int32_t CKYSocketTCP::OpenSock(const char* host, uint16_t port, bool block) {
  return OpenTowards(host, port, SOCK_STREAM) && ConnectToPeer(block) != kFailed ? kOk : kFailed;
}

int32_t CKYSocketTCP::OpenSockEx(const char* host, uint16_t port, bool block, uint32_t timeout_ms) {
  if (!OpenTowards(host, port, SOCK_STREAM)) return kFailed;
  const int32_t result = ConnectToPeer(false);
  if (result != kConnectInProgress) return result;
  if (AwaitConnect(socket_, timeout_ms)) return EnableBlock(block);
  CKYSocket::Close();
  return kFailed;
}

int32_t CKYSocketTCP::SetUseSsl(bool) { return kOk; }

int32_t CKYSocketTCP::SetCertsPathName(const char*, const char*, const char*) { return kOk; }

int32_t CKYSocketTCP::MoveTo(CKYSocketTCP* target) {
  if (!target) return zolbase::kInvalidArgument;
  if (!IsValid() || target->IsValid()) return zolbase::kWrongState;
  target->socket_ = std::exchange(socket_, kInvalidSocket);
  target->local_ = local_;
  target->peer_ = peer_;
  MoveBytes(send_buffer_, target->send_buffer_);
  MoveBytes(recv_buffer_, target->recv_buffer_);
  return kOk;
}

int32_t CKYSocketUDP::Open(const char*, uint16_t) {
  if (IsValid()) return kFailed;
  socket_ = OpenReusable(local_, SOCK_DGRAM);
  return IsValid() ? kOk : kFailed;
}

int32_t CKYSocketUDP::OpenEx(const char* host, uint16_t port) {
  return OpenTowards(host, port, SOCK_DGRAM) ? ConnectToPeer(true) : kFailed;
}

int32_t CKYSocketUDP::Close() {
  send_queue_.clear();
  return CKYSocket::Close();
}

int32_t CKYSocketUDP::Send(const void* data, int32_t length, uint32_t timeout_ms) {
  return TimedSend(socket_, data, length, timeout_ms);
}

int32_t CKYSocketUDP::Send(const CKYString* text, const CKYSocketAddress* peer) {
  if (!IsValid() || !text) return kFailed;
  CKYSocketMSG& message = send_queue_.emplace_back();
  message.SetPeer(peer ? peer : &peer_);
  if (message.AppendDAT(text->GetBuffer(), text->Length()) >= 0) return kOk;
  send_queue_.pop_back();
  return kFailed;
}

int32_t CKYSocketUDP::Send(const CKYString* text) {
  const int32_t result = Send(text, &peer_);
  if (result == kOk) zolbase::KYTrace("kysocket", "zolcloud::CKYSocketUDP::Send", __LINE__);
  return result;
}

int32_t CKYSocketUDP::Recv(void* buffer, int32_t size, uint32_t timeout_ms) {
  return TimedRecv(socket_, buffer, size, timeout_ms, ReceiveWholeDatagram);
}

int32_t CKYSocketUDP::OnSend(const SocketSet* ready) {
  if (!IsValid()) return kFailed;
  if (!IsSending()) return 0;
  if (const int state = Readiness(socket_, ready, platform::kWritable); state <= 0) return state;
  CKYSocketMSG& message = send_queue_.front();
  const int sent = platform::SendTo(socket_, message.GetBuffer(), message.Length(),
                                    ToPlatform(message.GetPeer()));
  send_queue_.pop_front();
  return std::max(sent, kFailed);
}

int32_t CKYSocketUDP::OnRecv(const SocketSet* ready, CKYSocketMSG* message) {
  if (!message || !IsValid()) return kFailed;
  if (message->GetFreeSize() < 1) return 0;
  if (const int state = Readiness(socket_, ready, platform::kReadable); state <= 0) return state;
  if (!message->GetPeer().IsValid()) return kFailed;

  platform::SocketAddress sender;
  const int32_t count = ReceiveResult(
      platform::ReceiveFrom(socket_, message->GetFreeBuffer(), message->GetFreeSize(), &sender));
  if (count < 1) return count;
  message->AddLength(count);
  message->GetPeer() = sender.get();
  message->SetLocal(&local_);
  return count;
}

CKYSocketMCAST::~CKYSocketMCAST() { CKYSocketMCAST::Close(); }

int32_t CKYSocketMCAST::Open(const char* host, uint16_t port) {
  if (!ChoosePeer(host, port) || local_.SetPort(port) != kOk) return kFailed;
  // Bound to the interface's own address, the socket would be given none of the group's datagrams.
  CKYSocketAddress any(local_.GetFamily());
  any.SetPort(port);
  socket_ = OpenReusable(any, SOCK_DGRAM);
  if (!IsValid()) return kFailed;

  platform::SetReceiveBufferSize(socket_, kMulticastReceiveBufferSize);
  const int32_t result = MCASTGroupAdd(socket_, local_, peer_);
  if (result != kOk) CKYSocketUDP::Close();
  return result;
}

int32_t CKYSocketMCAST::Close() {
  if (!IsValid()) return kFailed;
  MCASTGroupDrop(socket_, local_, peer_);
  return CKYSocketUDP::Close();
}

Socket CreateTcpListenSocket(const char* host, const char* service, platform::AddressInfo* info,
                             int type) {
  const auto endpoints = platform::ResolvePassive(host, service, type);
  if (endpoints.empty()) {
    KYLogPrintf(kNetComTag, "n = getaddrinfo(host, serv, &hints, &res)) != 0\n");
    return kInvalidSocket;
  }
  for (const platform::Endpoint& endpoint : endpoints) {
    const Socket socket = OpenListener(endpoint, service);
    if (socket == kInvalidSocket) continue;
    if (info) *info = endpoint.info;
    return socket;
  }
  KYLogPrintf(kNetComTag, "res == NULL\n");
  return kInvalidSocket;
}

}  // namespace zolcloud
