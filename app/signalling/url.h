#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zolcloud {

struct Url {
  std::string host;  // an IPv6 address comes without its brackets
  uint16_t port = 0;
  std::string path;  // from the '/' after the port to the end, query included; may be empty
  bool https = false;
};

// Splits a URL that begins with the given scheme, such as "udp://"; nothing for any other. Only
// the authority can name a port, so a ':' in the path or the query does not.
std::optional<Url> SplitUrl(std::string_view url, std::string_view scheme, uint16_t default_port);

// The same for "http://", where the service's default port is 8099, and "https://".
std::optional<Url> SplitHttpUrl(std::string_view url);

}  // namespace zolcloud
