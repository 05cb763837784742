#include "netcom/tcp_listen.h"

#include <boost/make_shared.hpp>
#include <string>
#include <utility>

#include "netcom/contained_call.h"
#include "netcom/sockets.h"
#include "platform/socket.h"
#include "toolkit/kylog.h"
#include "toolkit/kysocket.h"

namespace zolcloud {
namespace {

using zolbase::KYLogPrintf;

constexpr double kAcceptRetryMs = 250;

}  // namespace

TcpListen::TcpListen(NetComSession descriptor, TcpListenNotify* notify)
    : descriptor_(std::move(descriptor)),
      notify_(notify),
      event_(boost::make_shared<INetioEvent>(descriptor_.port_id)) {}

TcpListen::~TcpListen() { platform::CloseSocket(descriptor_.fd); }

int TcpListen::StartListen() {
  KYLogPrintf(kNetComTag, "int TcpListen::StartListen()\n");
  if (descriptor_.fd != platform::kInvalidSocket) return zolbase::kFailed;
  KYLogPrintf(kNetComTag, "netdata_.GetListenPort() == %d\n", descriptor_.listen_port);
  const char* host = descriptor_.address.empty() ? nullptr : descriptor_.address.c_str();
  descriptor_.fd = CreateTcpListenSocket(host, std::to_string(descriptor_.listen_port).c_str(),
                                         nullptr, SOCK_STREAM);
  if (descriptor_.fd == platform::kInvalidSocket) return zolbase::kFailed;

  if (descriptor_.listen_port == 0) {
    const auto local = platform::LocalAddress(descriptor_.fd);
    if (!local) return zolbase::kFailed;
    descriptor_.listen_port = local->port();
    if (local->family() == AF_INET6)
      KYLogPrintf(kNetComTag, "333KyInetNtop *port == %d\n", local->port());
    KYLogPrintf(kNetComTag, " netdata_.SetListenPort == %d\n", local->port());
  }
  KYLogPrintf(kNetComTag, " event_->SetEvents(fd, kyReadEvent, std::bind fd == %d\n",
              descriptor_.fd);
  event_->Set(descriptor_.fd, kReadEvent, [weak = weak_from_this()](int fd, uint32_t events) {
    if (const auto self = weak.lock()) self->HandlerFn(fd, events);
  });
  closed_ = false;
  Watch();
  return zolbase::kOk;
}

void TcpListen::StopListen() {
  KYLogPrintf(kNetComTag, "int TcpListen::StopListen()\n");
  closed_ = true;
  // This frees the port. The handle stays until the loop, which may be waiting on it, lets go.
  platform::ShutdownBoth(descriptor_.fd);
  descriptor_.loop->QueueInLoop([self = shared_from_this()] { self->Close(); });
}

void TcpListen::HandlerFn(int fd, uint32_t events) {
  if (closed_) return;
  if (events == kReadEvent) {
    OnRead();
  } else if (events == kErrorEvent) {
    KYLogPrintf(kNetComTag, "TcpListen::OnError .\n");
  } else {
    KYLogPrintf(kNetComTag, "TcpListen::HandlerFn fd is %d, which is %d, not find which.", fd,
                events);
  }
}

void TcpListen::OnRead() {
  platform::SocketAddress peer;
  const platform::Socket socket = platform::Accept(descriptor_.fd, &peer);
  if (socket == platform::kInvalidSocket) {
    const int error = platform::LastError();
    if (!platform::IsWouldBlock(error)) {
      KYLogPrintf(kNetComTag, "TcpListen::OnRead accept fail, error: %s.",
                  FormatErrorText(error).c_str());
    }
    if (platform::IsOutOfResources(error)) {
      // The connection stays waiting, so watching again at once would spin.
      descriptor_.loop->RunAfter(kAcceptRetryMs, [weak = weak_from_this()] {
        if (const auto self = weak.lock()) self->Watch();
      });
      return;
    }
  } else if (closed_ || !peer.IsIp()) {
    platform::CloseSocket(socket);
  } else {
    // A reply that is relayed in pieces must not wait for the peer's delayed acknowledgement.
    platform::SetNoDelay(socket);
    NetComSession accepted = descriptor_;
    accepted.address = peer.Host();
    accepted.port = peer.port();
    accepted.fd = socket;
    ContainedCall([&] { notify_->OnAccept(&accepted); });
  }
  Watch();
}

void TcpListen::Watch() {
  if (!closed_) descriptor_.loop->core()->EventAdd(event_);
}

void TcpListen::Close() {
  event_->Set(kNoEvent, nullptr);
  descriptor_.loop->core()->EventDel(event_);
}

}  // namespace zolcloud
