#include "netcom/zol_socket.h"

#include <algorithm>

#include "netcom/zol_ssl.h"
#include "platform/console.h"
#include "platform/lookup.h"
#include "platform/readiness.h"
#include "platform/socket.h"
#include "toolkit/kymutex.h"
#include "toolkit/socket_io.h"

namespace zolcloud {
namespace {

using zolbase::CKYGuard;
using zolbase::kFailed;

class SharedTlsFiles {
 public:
  TlsFiles Get() {
    CKYGuard guard(mutex_);
    return files_;
  }

  void Set(const char* ca, const char* certificate, const char* key) {
    CKYGuard guard(mutex_);
    if (ca) files_.ca = ca;
    if (certificate) files_.certificate = certificate;
    if (key) files_.key = key;
  }

 private:
  zolbase::CKYMutex mutex_;  // guards files_; a leaf
  TlsFiles files_;
};

auto& g_sslClientPaths = *new SharedTlsFiles;
auto& g_sslServerPaths = *new SharedTlsFiles;

}  // namespace

CZOLSocket::CZOLSocket() = default;

CZOLSocket::~CZOLSocket() = default;

void CZOLSocket::CreateEngine(bool client) {
  SharedTlsFiles& shared = client ? g_sslClientPaths : g_sslServerPaths;
  ssl_ = std::make_unique<CZOLSsl>(own_files_ ? *own_files_ : shared.Get(), ssl_mode_);
  ssl_->SetUseSsl(true);
  ssl_->SetFd(socket_);
  ssl_->SetPeer(ToPlatform(peer_));
  if (client) ssl_->SetHostName(host_name_);
}

int32_t CZOLSocket::SslInitDgram() {
  CreateEngine(true);
  EnableBlock(true);
  const bool done = ssl_->InitSslDgram();
  EnableBlock(false);
  return done ? zolbase::kOk : kFailed;
}

int32_t CZOLSocket::SslConnect() {
  CreateEngine(true);
  return ssl_->InitSslClient() ? ssl_->SslHandshake() : kFailed;
}

int32_t CZOLSocket::SslAccept() {
  CreateEngine(false);
  return ssl_->InitSslServer() ? ssl_->SslHandshake() : kFailed;
}

int32_t CZOLSocket::Connect(bool) { return kFailed; }

int32_t CZOLSocket::ConnectHost(const char*, uint16_t, bool) { return kFailed; }

platform::Socket CZOLSocket::SetSocket(platform::Socket socket) {
  if (socket != socket_) Close();
  return socket_ = socket;
}

void CZOLSocket::SetClientCertsPathName(const char* ca, const char* certificate, const char* key) {
  g_sslClientPaths.Set(ca, certificate, key);
}

void CZOLSocket::SetServerCertsPathName(const char* ca, const char* certificate, const char* key) {
  g_sslServerPaths.Set(ca, certificate, key);
}

int32_t CZOLSocketTCP::Open(const char* host, uint16_t port) {
  return OpenTowards(host, port, SOCK_STREAM) ? zolbase::kOk : kFailed;
}

int32_t CZOLSocketTCP::Close() {
  ssl_.reset();
  return ShutdownAndClose();
}

int32_t CZOLSocketTCP::Connect(bool block) { return ConnectToPeer(block); }

int32_t CZOLSocketTCP::ConnectHost(const char* host, uint16_t port, bool block) {
  for (const auto& endpoint : platform::Resolve(host, std::to_string(port).c_str(), SOCK_STREAM)) {
    const platform::AddressInfo& info = endpoint.info;
    SetSocket(platform::OpenSocket(info.family, info.type, info.protocol));
    if (IsValid()) {
      if (info.family == AF_INET6) platform::SetDualStack(socket_);
      peer_ = endpoint.address.get();
      if (const int32_t result = ConnectToPeer(block); result != kFailed) return result;
    }
    platform::WriteStandardError("haha: " + platform::ErrorText(platform::LastError()) + "\n");
  }
  return kFailed;
}

int32_t CZOLSocketTCP::Send(const void* data, int32_t length, uint32_t timeout_ms) {
  if (!ssl_) return TimedSend(socket_, data, length, timeout_ms);
  const auto attempt = [this](const void* rest, size_t size, int& wait_for) {
    const int32_t result = ssl_->Write(rest, static_cast<uint32_t>(size));
    if (result != CZOLSsl::kRetryLater) return std::max(result, platform::kIoFailed);
    if (ssl_->WriteWaitsToRead()) wait_for = platform::kReadable;
    return platform::kIoWouldBlock;
  };
  return TimedSend(socket_, data, length, timeout_ms, attempt);
}

int32_t CZOLSocketTCP::Recv(void* buffer, int32_t size, uint32_t timeout_ms) {
  if (!ssl_ || !buffer || size < 1) return TimedRecv(socket_, buffer, size, timeout_ms);
  if (!ssl_->HasPendingBytes()) {
    const int wanted = ssl_->ReadWaitsToWrite() ? platform::kWritable : platform::kReadable;
    if (const int ready = platform::WaitFor(socket_, wanted, timeout_ms); ready <= 0) return ready;
  }
  return ssl_->Read(buffer, size);
}

int32_t CZOLSocketTCP::Write(const void* data, int32_t length) {
  if (length < 1) return 0;
  if (!use_ssl_) return SendResult(platform::Send(socket_, data, std::min(length, kMaxSendChunk)));
  const int32_t result = ssl_ ? ssl_->Write(data, length) : CZOLSsl::kWriteFailed;
  return result == CZOLSsl::kRetryLater ? 0 : std::max(result, kFailed);
}

int32_t CZOLSocketTCP::Read(void* buffer, int32_t size) {
  if (size < 1) return 0;
  if (!use_ssl_) return ReceiveResult(platform::Receive(socket_, buffer, size));
  return ssl_ ? ssl_->Read(buffer, size) : kFailed;
}

}  // namespace zolcloud
