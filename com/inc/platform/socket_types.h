#pragma once

// The system's sockaddr family and its AF_ and SOCK_ constants.
#include <netinet/in.h>
#include <sys/socket.h>

namespace platform {

using Socket = int;
inline constexpr Socket kInvalidSocket = -1;

// What kind of socket serves an address.
struct AddressInfo {
  int family = AF_UNSPEC;
  int type = 0;
  int protocol = 0;
  int address_length = 0;
};

}  // namespace platform
