#pragma once

#include <cstdint>
#include <string>

namespace support {

// A loopback TCP port that the system gives to nobody else while this object lives. Connects to it
// are refused, until a server that sets SO_REUSEADDR listens on it, and again once that has gone.
class ReservedPort {
 public:
  // Port 0 lets the system choose. Throws when the port cannot be had.
  explicit ReservedPort(const std::string& address = "127.0.0.1", uint16_t port = 0);
  ~ReservedPort();
  ReservedPort(const ReservedPort&) = delete;
  ReservedPort& operator=(const ReservedPort&) = delete;

  uint16_t port() const { return port_; }
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

}  // namespace support
