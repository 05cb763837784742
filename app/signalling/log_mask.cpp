#include "signalling/log_mask.h"

#include <algorithm>

namespace zolcloud {

std::string MaskSessionFlag(std::string_view message) {
  constexpr std::string_view kKey = "\"session-flag\"";
  std::string masked;
  for (size_t key = message.find(kKey); key != message.npos; key = message.find(kKey)) {
    const size_t opening_quote = message.find('"', key + kKey.size());
    if (opening_quote == message.npos) break;
    size_t end = opening_quote + 1;
    while (end < message.size() && message[end] != '"') end += message[end] == '\\' ? 2 : 1;
    masked.append(message.substr(0, opening_quote + 1)).append("***");
    message.remove_prefix(std::min(end, message.size()));
  }
  return masked.append(message);
}

}  // namespace zolcloud
