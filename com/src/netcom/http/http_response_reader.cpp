#include "netcom/http/http_response_reader.h"

#include <algorithm>

#include "netcom/http/http_parser.h"

namespace zolcloud {

HttpResponseReader::Result HttpResponseReader::Feed(std::string_view bytes) {
  if (packet_.GetStatusCode() == 0) return ReadHeader(bytes);
  pending_ += bytes;
  return ReadBody();
}

HttpResponseReader::Result HttpResponseReader::ReadHeader(std::string_view bytes) {
  // The line end that closes a chunked body can arrive after its response has been delivered.
  if (pending_.empty()) {
    bytes.remove_prefix(std::min(bytes.find_first_not_of(kHttpLineEnd), bytes.size()));
  }
  const size_t searched = pending_.size() - std::min(pending_.size(), kHttpHeaderEnd.size());
  pending_ += bytes;
  const std::string_view allowed = std::string_view(pending_).substr(0, kMaxHeaderSize);
  if (allowed.find(kHttpHeaderEnd, searched) == std::string_view::npos) {
    return allowed.size() == kMaxHeaderSize ? Result::kHeaderTooLarge : Result::kIncomplete;
  }
  pending_.erase(0, packet_.ParseResponse(allowed));
  return packet_.GetStatusCode() == HttpPacket::kUnreadable ? Result::kComplete : ReadBody();
}

HttpResponseReader::Result HttpResponseReader::ReadBody() {
  pending_.erase(0, packet_.ReadBody(pending_, body_));
  if (packet_.IsBodyComplete()) return Result::kComplete;
  return packet_.IsBodyRefused() ? Result::kBodyRefused : Result::kIncomplete;
}

void HttpResponseReader::Reset() {
  packet_.Reset();
  body_ = std::string();
  pending_ = std::string();
}

}  // namespace zolcloud
