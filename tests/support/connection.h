#pragma once

#include <openssl/types.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "support/wait.h"

namespace support {

// The test's end of a TCP connection, with blocking calls. A read gives up at the end of the
// stream or after kPatience of silence. One thread at a time, except that Shutdown may come from
// any thread, and that without TLS one thread may write while another reads.
class Connection {
 public:
  // Connects to a port of 127.0.0.1. Null when that is refused.
  static std::unique_ptr<Connection> Dial(uint16_t port);

  explicit Connection(int fd);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Runs the server's side of a TLS handshake; all later bytes go through it.
  bool AcceptTls(SSL_CTX* context);
  // The name that the TLS client asked for.
  std::string ServerName() const;

  // Sends all of it at once. False when the peer has gone.
  bool Write(std::string_view bytes);
  bool Write(const std::vector<uint8_t>& bytes);

  // Whatever has arrived: at least one byte, or nothing when it gives up.
  std::string ReadSome();
  // Exactly so many bytes, or fewer when it gives up.
  std::string Read(size_t count);
  // Up to and including the delimiter, or nothing when it gives up.
  std::string ReadThrough(std::string_view delimiter);
  std::string ReadToEnd();
  // Whether a byte or the end of the stream arrives within the limit.
  bool WaitReadable(std::chrono::milliseconds limit = kPatience);
  // Whether a read has met the end of the stream or an error.
  bool ended() const { return ended_; }

  // Ends both directions, which wakes a blocked reader.
  void Shutdown();
  int fd() const { return fd_; }

 private:
  bool Fill();
  std::string Take(size_t count);

  const int fd_;
  SSL* tls_ = nullptr;
  std::string unread_;
  bool ended_ = false;
};

}  // namespace support
