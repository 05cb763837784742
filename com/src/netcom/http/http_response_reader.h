#pragma once

#include <string>
#include <string_view>

#include "netcom/http/http_packet.h"

namespace zolcloud {

// Puts one response together from the pieces in which it arrives, wherever they are cut.
class HttpResponseReader {
 public:
  static constexpr size_t kMaxHeaderSize = 64 << 10;

  enum class Result {
    kIncomplete,
    kComplete,        // also for an unreadable status line; bytes behind the response are dropped
    kHeaderTooLarge,  // above kMaxHeaderSize
    kBodyRefused,     // above HttpPacket::kMaxBodySize, or with an unreadable chunk size
  };

  // After any result but kIncomplete, Reset comes before more bytes.
  Result Feed(std::string_view bytes);
  void Reset();

  HttpPacket& packet() { return packet_; }
  const std::string& body() const { return body_; }

 private:
  Result ReadHeader(std::string_view bytes);
  Result ReadBody();

  HttpPacket packet_;
  std::string body_;
  std::string pending_;  // the start of a header block or of a chunk
};

}  // namespace zolcloud
