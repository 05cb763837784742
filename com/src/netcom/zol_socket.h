#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "netcom/tls_settings.h"
#include "toolkit/kysocket.h"

namespace zolcloud {

class CZOLSsl;

// A socket with an optional TLS layer. One thread at a time, except that one thread may be in the
// timed Send of an open connection while another reads it.
class CZOLSocket : public CKYSocket {
 public:
  CZOLSocket();
  ~CZOLSocket() override;

  // Each replaces the TLS engine, and gives -1 when the new one cannot be set up. The two for
  // streams return the first step of CZOLSsl::SslHandshake.
  virtual int32_t SslInitDgram();
  virtual int32_t SslConnect();
  virtual int32_t SslAccept();

  // Both give 0 when connected, kConnectInProgress, or -1 with the socket closed.
  virtual int32_t Connect(bool block);
  virtual int32_t ConnectHost(const char* host, uint16_t port, bool block);

  virtual void SetUseSsl(bool use) { use_ssl_ = use; }
  virtual void SetSslMode(uint32_t mode) { ssl_mode_ = mode; }
  // Takes the handle over, in place of any other, and returns it.
  virtual platform::Socket SetSocket(platform::Socket socket);

  void SetHostName(std::string name) { host_name_ = std::move(name); }
  // This socket's own files, in place of the process-wide ones.
  void SetTlsFiles(TlsFiles files) { own_files_ = std::move(files); }

  // The process-wide files. Null keeps an entry as it is. Any thread.
  static void SetClientCertsPathName(const char* ca, const char* certificate, const char* key);
  static void SetServerCertsPathName(const char* ca, const char* certificate, const char* key);

  // Null before a set-up.
  CZOLSsl* ssl() const { return ssl_.get(); }

 protected:
  bool use_ssl_ = false;
  std::unique_ptr<CZOLSsl> ssl_;

 private:
  void CreateEngine(bool client);

  uint32_t ssl_mode_ = kTlsClient;
  std::optional<TlsFiles> own_files_;
  std::string host_name_;
};

// The stream form.
class CZOLSocketTCP : public CZOLSocket {
 public:
  static constexpr int32_t kMaxSendChunk = 1280;

  using CZOLSocket::Send;

  // Makes the socket for a later Connect.
  int32_t Open(const char* host, uint16_t port) override;
  int32_t Close() override;
  int32_t Connect(bool block) override;
  // Looks the host up on this thread, and takes the first address that does not fail at once.
  int32_t ConnectHost(const char* host, uint16_t port, bool block) override;

  int32_t Send(const void* data, int32_t length, uint32_t timeout_ms) override;
  int32_t Recv(void* buffer, int32_t size, uint32_t timeout_ms) override;

  // One try: the count of bytes, 0 for "not now", -1 when the connection has ended. A plain write
  // takes at most kMaxSendChunk; a TLS write must be retried with the same bytes.
  virtual int32_t Write(const void* data, int32_t length);
  virtual int32_t Read(void* buffer, int32_t size);
};

}  // namespace zolcloud
