#include "support/reserved_port.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace support {

ReservedPort::ReservedPort(const std::string& address, uint16_t port) {
  addrinfo hints{};
  hints.ai_flags = AI_NUMERICHOST;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* local = nullptr;
  if (getaddrinfo(address.c_str(), std::to_string(port).c_str(), &hints, &local) != 0) {
    throw std::runtime_error(address + " is no address");
  }
  fd_ = socket(local->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int on = 1;
  setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  const bool bound = bind(fd_, local->ai_addr, local->ai_addrlen) == 0;
  freeaddrinfo(local);

  sockaddr_in6 name{};  // the port lies at the same place in both families
  socklen_t size = sizeof name;
  if (!bound || getsockname(fd_, reinterpret_cast<sockaddr*>(&name), &size) != 0) {
    close(fd_);
    throw std::runtime_error("cannot bind to " + address);
  }
  port_ = ntohs(name.sin6_port);
}

ReservedPort::~ReservedPort() { close(fd_); }

}  // namespace support
