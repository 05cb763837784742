#include "netcom/zol_ssl.h"

#include <openssl/err.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <climits>
#include <utility>

#include "platform/console.h"
#include "platform/socket.h"
#include "platform/time_types.h"
#include "toolkit/kylog.h"
#include "toolkit/socket_io.h"

namespace zolcloud {
namespace {

using zolbase::CKYGuard;
using zolbase::KYPrintf;

constexpr int kDatagramTimeoutSeconds = 2;

platform::Socket SocketOf(BIO* channel) {
  return *static_cast<const platform::Socket*>(BIO_get_data(channel));
}

int ChannelWrite(BIO* channel, const char* data, int size) {
  BIO_clear_retry_flags(channel);
  const int result = platform::Send(SocketOf(channel), data, size);
  if (result == platform::kIoWouldBlock) BIO_set_retry_write(channel);
  return std::max(result, -1);
}

int ChannelRead(BIO* channel, char* buffer, int size) {
  BIO_clear_retry_flags(channel);
  const int result = platform::Receive(SocketOf(channel), buffer, size);
  if (result == platform::kIoWouldBlock) BIO_set_retry_read(channel);
  return std::max(result, -1);
}

// Never admits to an end of file, which OpenSSL 3 would count as a protocol error: a peer that
// merely hangs up must not look like a rejected certificate.
long ChannelControl(BIO*, int command, long, void*) { return command == BIO_CTRL_FLUSH; }

// OpenSSL's own socket channel would raise SIGPIPE in the host.
BIO* OpenStreamChannel(platform::Socket& socket) {
  static const BIO_METHOD* const method = [] {
    BIO_METHOD* made = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "zolcloud socket");
    if (made) {
      BIO_meth_set_write(made, ChannelWrite);
      BIO_meth_set_read(made, ChannelRead);
      BIO_meth_set_ctrl(made, ChannelControl);
    }
    return made;
  }();
  BIO* channel = method ? BIO_new(method) : nullptr;
  if (channel) {
    BIO_set_data(channel, &socket);
    BIO_set_init(channel, 1);
  }
  return channel;
}

BIO* OpenDatagramChannel(platform::Socket& socket) { return BIO_new_dgram(socket, BIO_NOCLOSE); }

// By default OpenSSL would ask for a key's password on the host's terminal.
int NoPassword(char*, int, int, void*) { return 0; }

bool FileProblem(const std::string& text) {
  char reason[256];
  ERR_error_string_n(ERR_get_error(), reason, sizeof reason);
  platform::WriteStandardOutput(text + "\n" + reason + "\n");
  return false;
}

int Countable(uint32_t size) { return static_cast<int>(std::min<uint32_t>(size, INT_MAX)); }

}  // namespace

void PrintErrorQueue() {
  const auto print = [](const char* text, size_t length, void*) {
    platform::WriteStandardError({text, length});
    return 1;
  };
  ERR_print_errors_cb(print, nullptr);
}

CZOLSsl::CZOLSsl(TlsFiles files, uint32_t mode) : files_(std::move(files)), mode_(mode) {}

CZOLSsl::~CZOLSsl() { CZOLSsl::Close(); }

bool CZOLSsl::InitSslClient() {
  const SSL_METHOD* method = mode_ & kTlsClient ? TLS_client_method() : TLS_server_method();
  return CanSetUp() && SetUp(method, true, OpenStreamChannel);
}

bool CZOLSsl::InitSslServer() {
  return CanSetUp() && SetUp(TLS_server_method(), false, OpenStreamChannel);
}

bool CZOLSsl::InitSslDgram() {
  if (!CanSetUp()) return false;
  if (Verifies() && files_.IsComplete())
    KYPrintf("BindSsl => m_szCaPathName:%s\n", files_.ca.c_str());
  const SSL_METHOD* method = mode_ & kTlsClient ? DTLS_client_method() : DTLS_server_method();
  if (!SetUp(method, true, OpenDatagramChannel)) return false;

  BIO* channel = SSL_get_rbio(session_.get());
  if (peer_.port() != 0) {
    platform::Connect(fd_, peer_);
    BIO_ctrl_set_connected(channel, const_cast<sockaddr*>(peer_.get()));
  }
  timeval timeout{kDatagramTimeoutSeconds, 0};
  BIO_ctrl(channel, BIO_CTRL_DGRAM_SET_RECV_TIMEOUT, 0, &timeout);
  if (mode_ == 0) return true;

  const int result = SSL_connect(session_.get());
  const int system_error = platform::LastError();
  KYPrintf("InitSSL ==> ret is %d\n", result);
  if (result == 1) return true;
  platform::WriteStandardError("SSL_connect: " + platform::ErrorText(system_error) + "\n");
  KYPrintf("err is %d\n", SSL_get_error(session_.get(), result));
  Close();
  return false;
}

bool CZOLSsl::CanSetUp() const { return use_ssl_ && fd_ >= 0 && !context_; }

bool CZOLSsl::SetUp(const SSL_METHOD* method, bool client,
                    BIO* (*open_channel)(platform::Socket&)) {
  ERR_clear_error();
  if (CreateContext(method, client)) {
    session_.reset(SSL_new(context_.get()));
    if (BIO* channel = session_ ? open_channel(fd_) : nullptr) {
      SSL_set_bio(session_.get(), channel, channel);
      client ? SSL_set_connect_state(session_.get()) : SSL_set_accept_state(session_.get());
      if (!client || NameServer()) return true;
    } else {
      KYPrintf("InitSSL ==> SSL_new fail\n");
    }
  }
  Close();
  return false;
}

bool CZOLSsl::CreateContext(const SSL_METHOD* method, bool client) {
  context_.reset(SSL_CTX_new(method));
  if (!context_) {
    KYPrintf("BindSsl => SSL_CTX_new fail\n");
    return false;
  }
  SSL_CTX_set_mode(context_.get(), SSL_MODE_AUTO_RETRY);
  SSL_CTX_set_default_passwd_cb(context_.get(), NoPassword);
  if (!client) return LoadFiles();
  if (!Verifies()) return !(mode_ & kTlsCertificateAlone) || LoadFiles();
  SSL_CTX_set_verify(context_.get(), SSL_VERIFY_PEER, nullptr);
  if (files_.IsComplete()) return LoadFiles();
  if (mode_ & kTlsCaAlone) return LoadCaFile();
  return SSL_CTX_set_default_verify_paths(context_.get()) == 1;
}

bool CZOLSsl::LoadCaFile() {
  return files_.ca.empty() ||
         SSL_CTX_load_verify_locations(context_.get(), files_.ca.c_str(), nullptr) == 1 ||
         FileProblem("SSL_CTX_load_verify_locations error");
}

bool CZOLSsl::LoadFiles() {
  SSL_CTX* context = context_.get();
  if (!LoadCaFile()) return false;
  if (SSL_CTX_use_certificate_file(context, files_.certificate.c_str(), SSL_FILETYPE_PEM) != 1) {
    return FileProblem("ERROR: no certificate found " + files_.certificate + "!");
  }
  if (SSL_CTX_use_PrivateKey_file(context, files_.key.c_str(), SSL_FILETYPE_PEM) != 1) {
    platform::WriteStandardOutput("ERROR: no private key found!\n");
    return false;
  }
  return SSL_CTX_check_private_key(context) == 1 || FileProblem("ERROR: invalid private key!");
}

bool CZOLSsl::NameServer() {
  KYPrintf("InitSSL ==> SSL_ %s\n", host_name_.c_str());
  if (!host_name_.empty()) SSL_set_tlsext_host_name(session_.get(), host_name_.c_str());
  if (!Verifies()) return true;

  // An empty name would switch the check off.
  const std::string name = host_name_.empty() ? peer_.Host() : host_name_;
  if (name.empty()) return false;
  X509_VERIFY_PARAM* check = SSL_get0_param(session_.get());
  X509_VERIFY_PARAM_set_hostflags(check, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  return platform::SocketAddress::FromLiteral(name)
             ? X509_VERIFY_PARAM_set1_ip_asc(check, name.c_str()) == 1
             : X509_VERIFY_PARAM_set1_host(check, name.data(), name.size()) == 1;
}

int32_t CZOLSsl::SslHandshake() {
  CKYGuard guard(mutex_);
  if (!session_) return zolbase::kFailed;
  ERR_clear_error();
  const int result = SSL_do_handshake(session_.get());
  if (result == 1) return CheckPeer();

  const int error = SSL_get_error(session_.get(), result);
  PrintErrorQueue();
  KYPrintf("SslHandshake fail %d %d \n", error, result);
  if (error == SSL_ERROR_WANT_READ) return kWantRead;
  if (error == SSL_ERROR_WANT_WRITE) return kWantWrite;
  return error == SSL_ERROR_SSL ? kRejected : zolbase::kFailed;
}

// The handshake has verified the chain, but lets a server pass that showed no certificate at all.
int32_t CZOLSsl::CheckPeer() const {
  if (!Verifies() || SSL_is_server(session_.get())) return zolbase::kOk;
  const long error = SSL_get_peer_cert_chain(session_.get()) ? SSL_get_verify_result(session_.get())
                                                             : X509_V_ERR_UNSPECIFIED;
  if (error == X509_V_OK) return zolbase::kOk;
  KYPrintf("XXXXXXXXXXXXXXX X509_verify_cert error: %d\n", static_cast<int>(error));
  return kRejected;
}

void CZOLSsl::Close() {
  CKYGuard guard(mutex_);
  if (session_ && SSL_is_init_finished(session_.get())) SSL_shutdown(session_.get());
  session_.reset();
  context_.reset();
  fd_ = platform::kInvalidSocket;
  ERR_clear_error();  // the queue is the thread's, and the thread may be the host's
}

int32_t CZOLSsl::Write(const void* data, uint32_t length) {
  if (!use_ssl_) {
    const int result = platform::Send(fd_, data, length);
    if (result >= 0) return result;
    return result == platform::kIoWouldBlock ? kRetryLater : kWriteFailed;
  }
  CKYGuard guard(mutex_);
  if (!session_) return kWriteFailed;
  if (length == 0) return 0;
  ERR_clear_error();
  const int result = SSL_write(session_.get(), data, Countable(length));
  const int error = SSL_get_error(session_.get(), result);
  write_waits_to_read_ = error == SSL_ERROR_WANT_READ;
  if (error == SSL_ERROR_NONE) return result;
  return write_waits_to_read_ || error == SSL_ERROR_WANT_WRITE ? kRetryLater : kWriteFailed;
}

int32_t CZOLSsl::Read(void* buffer, uint32_t size) {
  if (!use_ssl_) return ReceiveResult(platform::Receive(fd_, buffer, size));
  CKYGuard guard(mutex_);
  if (!session_) return zolbase::kFailed;
  ERR_clear_error();
  const int result = SSL_read(session_.get(), buffer, Countable(size));
  const int error = SSL_get_error(session_.get(), result);
  read_waits_to_write_ = error == SSL_ERROR_WANT_WRITE;
  if (error == SSL_ERROR_NONE) return result;
  return read_waits_to_write_ || error == SSL_ERROR_WANT_READ ? 0 : zolbase::kFailed;
}

bool CZOLSsl::ReadWaitsToWrite() const {
  CKYGuard guard(mutex_);
  return read_waits_to_write_;
}

bool CZOLSsl::WriteWaitsToRead() const {
  CKYGuard guard(mutex_);
  return write_waits_to_read_;
}

bool CZOLSsl::HasPendingBytes() const {
  CKYGuard guard(mutex_);
  return session_ && SSL_pending(session_.get()) > 0;
}

}  // namespace zolcloud
