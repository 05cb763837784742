#include "netcom/http/http_parser.h"

namespace zolcloud {

uint32_t HttpParser::FindHeaderEnd(std::string_view bytes) {
  const size_t length = bytes.find(kHttpHeaderEnd);
  if (length == std::string_view::npos) return 0;
  unread_ = block_ = bytes.substr(0, length);
  return static_cast<uint32_t>(length + kHttpHeaderEnd.size());
}

std::optional<std::string_view> HttpParser::NextLine() {
  const size_t start = unread_.find_first_not_of("\r\n ");
  if (start == std::string_view::npos) return std::nullopt;
  const std::string_view line = unread_.substr(start, unread_.find_first_of("\r\n", start) - start);
  unread_.remove_prefix(start + line.size());
  return line;
}

void HttpParser::Reset(bool all) {
  if (all) block_ = {};
  unread_ = block_;
}

}  // namespace zolcloud
