#include "support/connection.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace support {

std::unique_ptr<Connection> Connection::Dial(uint16_t port) {
  auto connection = std::make_unique<Connection>(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  peer.sin_port = htons(port);
  if (connect(connection->fd_, reinterpret_cast<sockaddr*>(&peer), sizeof peer) != 0) return {};
  return connection;
}

Connection::Connection(int fd) : fd_(fd) {
  const int on = 1;
  const timeval patience{kPatience.count(), 0};
  setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
  setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &patience, sizeof patience);
}

Connection::~Connection() {
  SSL_free(tls_);
  close(fd_);
}

bool Connection::AcceptTls(SSL_CTX* context) {
  tls_ = SSL_new(context);
  return tls_ && SSL_set_fd(tls_, fd_) == 1 && SSL_accept(tls_) == 1;
}

std::string Connection::ServerName() const {
  const char* name = tls_ ? SSL_get_servername(tls_, TLSEXT_NAMETYPE_host_name) : nullptr;
  return name ? name : "";
}

bool Connection::Write(std::string_view bytes) {
  while (!bytes.empty()) {
    errno = 0;
    const ssize_t sent = tls_ ? SSL_write(tls_, bytes.data(), static_cast<int>(bytes.size()))
                              : send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent <= 0 && errno != EINTR) return false;
    if (sent > 0) bytes.remove_prefix(sent);
  }
  return true;
}

bool Connection::Write(const std::vector<uint8_t>& bytes) {
  return Write(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

bool Connection::Fill() {
  char block[65536];
  ssize_t count = 0;
  do {
    errno = 0;
    count = tls_ ? SSL_read(tls_, block, sizeof block) : recv(fd_, block, sizeof block, 0);
  } while (count < 0 && errno == EINTR);
  if (count > 0) {
    unread_.append(block, count);
  } else if (errno != EAGAIN) {
    ended_ = true;
  }
  return count > 0;
}

std::string Connection::Take(size_t count) {
  std::string taken = unread_.substr(0, count);
  unread_.erase(0, count);
  return taken;
}

std::string Connection::ReadSome() {
  if (unread_.empty()) Fill();
  return Take(unread_.size());
}

std::string Connection::Read(size_t count) {
  while (unread_.size() < count && Fill()) {
  }
  return Take(count);
}

std::string Connection::ReadThrough(std::string_view delimiter) {
  do {
    const size_t found = unread_.find(delimiter);
    if (found != std::string::npos) return Take(found + delimiter.size());
  } while (Fill());
  return {};
}

std::string Connection::ReadToEnd() { return Read(std::string::npos); }

bool Connection::WaitReadable(std::chrono::milliseconds limit) {
  if (!unread_.empty() || (tls_ && SSL_pending(tls_) > 0)) return true;
  pollfd readable{fd_, POLLIN, 0};
  return poll(&readable, 1, static_cast<int>(limit.count())) > 0;
}

void Connection::Shutdown() { shutdown(fd_, SHUT_RDWR); }

}  // namespace support
