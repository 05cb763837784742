#include "p2p/session_flag.h"

#include <cstdio>

#include "platform/random.h"
#include "platform/socket_address.h"
#include "toolkit/bytes.h"

namespace zolcloud {
namespace {

constexpr size_t kFlagLength = 63;
constexpr size_t kSkippedIdCharacters = 4;
constexpr uint32_t kFillerLetters = 25;  // 'a' to 'y'
constexpr uint32_t kAllLetters = 26;
constexpr uint32_t kNoAddress = 0xFFFFFFFF;

char RandomLetter(uint32_t letters) {
  return static_cast<char>('a' + platform::SecureRandomBelow(letters));
}

// Unlike isalnum, the same in every locale.
bool IsLetterOrDigit(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

uint32_t AddressNumber(const std::string& ip) {
  const auto address = platform::SocketAddress::FromLiteral(ip);
  if (!address || address->family() != AF_INET) return kNoAddress;
  const uint32_t network_order = address->Ipv4();
  return LoadBe32(reinterpret_cast<const uint8_t*>(&network_order));
}

}  // namespace

std::optional<std::string> BuildSessionFlag(std::string_view device_id,
                                            const std::string& public_ip, uint16_t public_port,
                                            uint32_t counter) {
  char tail[32];
  const size_t room = kFlagLength - std::snprintf(tail, sizeof tail, "%8.8x%5.5d%5.5u",
                                                  AddressNumber(public_ip), public_port, counter);
  if (device_id.size() < kSkippedIdCharacters || device_id.size() > room + kSkippedIdCharacters) {
    return std::nullopt;
  }

  std::string flag;
  std::string_view rest = device_id.substr(kSkippedIdCharacters);
  for (auto free = static_cast<uint32_t>(room); free > 0; --free) {
    // With these odds every choice of positions is equally likely, and the id always fits.
    if (platform::SecureRandomBelow(free) < rest.size()) {
      flag += IsLetterOrDigit(rest.front()) ? rest.front() : RandomLetter(kAllLetters);
      rest.remove_prefix(1);
    } else {
      flag += RandomLetter(kFillerLetters);
    }
  }
  return flag + tail;
}

}  // namespace zolcloud
