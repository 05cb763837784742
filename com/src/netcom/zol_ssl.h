#pragma once

#include <openssl/ssl.h>

#include <cstdint>
#include <memory>
#include <string>

#include "netcom/tls_settings.h"
#include "platform/socket_address.h"
#include "toolkit/kymutex.h"

namespace zolcloud {

// Empties this thread's queue of OpenSSL errors onto standard error.
void PrintErrorQueue();

// One TLS connection over a socket that it does not own. One thread sets it up and closes it; in
// between, one thread may write while another reads.
class CZOLSsl {
 public:
  // Results of SslHandshake, beside 0 for done and -1 for a connection that broke off.
  static constexpr int32_t kWantWrite = -13;
  static constexpr int32_t kWantRead = -14;
  static constexpr int32_t kRejected = -44;  // a protocol error, or a certificate that we reject

  // Results of Write. A retry must offer the same bytes at the same address.
  static constexpr int32_t kRetryLater = -1;
  static constexpr int32_t kWriteFailed = -2;

  CZOLSsl(TlsFiles files, uint32_t mode);
  virtual ~CZOLSsl();

  // The server name to send, and the name that the server's certificate must carry.
  void SetHostName(std::string name) { host_name_ = std::move(name); }
  // Stands in for a missing host name in that check.
  virtual void SetPeer(const platform::SocketAddress& peer) { peer_ = peer; }
  // While this is off, Write and Read go to the plain socket.
  virtual void SetUseSsl(bool use) { use_ssl_ = use; }
  virtual bool GetUseSsl() const { return use_ssl_; }
  virtual void SetFd(platform::Socket fd) { fd_ = fd; }

  // Each is refused unless TLS is on, there is a socket, and nothing has been set up yet.
  virtual bool InitSslClient();
  virtual bool InitSslServer();
  // Over a blocking datagram socket. With a mode other than 0 it runs the handshake too.
  virtual bool InitSslDgram();

  // One step, to be repeated when the socket is ready for what the step wanted.
  virtual int32_t SslHandshake();
  // Tells the peer, if that can be done without waiting, and lets go of the socket.
  virtual void Close();

  // The count of bytes, or one of the results above.
  virtual int32_t Write(const void* data, uint32_t length);
  // The count of bytes, 0 for nothing now, -1 when the connection has ended.
  virtual int32_t Read(void* buffer, uint32_t size);

  // TLS can need the opposite direction before a read or a write can go on.
  bool ReadWaitsToWrite() const;
  bool WriteWaitsToRead() const;
  // Whether Read has bytes for which the socket will not turn readable.
  bool HasPendingBytes() const;

 private:
  bool CanSetUp() const;
  bool SetUp(const SSL_METHOD* method, bool client, BIO* (*open_channel)(platform::Socket&));
  bool CreateContext(const SSL_METHOD* method, bool client);
  bool LoadCaFile();
  bool LoadFiles();
  bool NameServer();
  bool Verifies() const { return (mode_ & kTlsVerify) != 0; }
  int32_t CheckPeer() const;

  const TlsFiles files_;
  const uint32_t mode_;
  std::string host_name_;
  platform::SocketAddress peer_;
  platform::Socket fd_ = platform::kInvalidSocket;
  bool use_ssl_ = false;
  std::unique_ptr<SSL_CTX, void (*)(SSL_CTX*)> context_{nullptr, SSL_CTX_free};

  mutable zolbase::CKYMutex mutex_;  // guards the rest once it is set up; a leaf
  std::unique_ptr<SSL, void (*)(SSL*)> session_{nullptr, SSL_free};
  bool read_waits_to_write_ = false;
  bool write_waits_to_read_ = false;
};

}  // namespace zolcloud
