#include "signalling/url.h"

#include <algorithm>

#include "toolkit/text.h"

namespace zolcloud {
namespace {

constexpr uint16_t kHttpPort = 8099;
constexpr uint16_t kHttpsPort = 443;

}  // namespace

std::optional<Url> SplitUrl(std::string_view url, std::string_view scheme, uint16_t default_port) {
  if (url.substr(0, scheme.size()) != scheme) return std::nullopt;
  url.remove_prefix(scheme.size());

  const std::string_view authority = url.substr(0, url.find_first_of("/?#"));
  const size_t bracket = authority.substr(0, 1) == "[" ? authority.find(']') : authority.npos;
  const bool ipv6 = bracket != authority.npos;
  const size_t colon = authority.find(':', ipv6 ? bracket : 0);

  Url parts;
  parts.host = ipv6 ? authority.substr(1, bracket - 1) : authority.substr(0, colon);
  parts.port = default_port;
  if (colon != authority.npos) {
    const auto port = zolbase::LeadingPort(authority.substr(colon + 1));
    if (!port) return std::nullopt;
    parts.port = *port;
  }
  if (url.substr(authority.size(), 1) == "/") parts.path = url.substr(authority.size());
  return parts;
}

std::optional<Url> SplitHttpUrl(std::string_view url) {
  auto secure = SplitUrl(url, "https://", kHttpsPort);
  if (!secure) return SplitUrl(url, "http://", kHttpPort);
  secure->https = true;
  return secure;
}

}  // namespace zolcloud
