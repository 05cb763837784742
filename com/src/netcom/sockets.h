#pragma once

#include <cstdint>
#include <string>

#include "platform/socket_address.h"
#include "toolkit/log_tags.h"

// Small helpers of the network layer. Any thread. Those that return text return none on failure.
namespace zolcloud {

inline const char* GetNetcomLogTag() { return kNetComTag; }

// The system's text for an error code.
std::string FormatErrorText(int error);

// Splits "example:80" or "[::1]:8080" at the last colon, and takes the brackets off. False when
// the port or a closing bracket is missing.
bool SplitHostPort(const std::string& address, std::string& host, std::string& port);

// "127.0.0.1:5000" or "[::1]:443".
std::string AddrToIpPort(const platform::SocketAddress& address);
std::string AddrToIp(const platform::SocketAddress& address);
// The port of a datagram's sender; 0 when it has no IPv4 or IPv6 address.
uint16_t GetRemotePort(const platform::SocketAddress& sender);

}  // namespace zolcloud
