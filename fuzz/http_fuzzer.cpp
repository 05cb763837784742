// A byte that chooses the cuts, then a response, which must read the same whole and in pieces.

#include <string>
#include <tuple>

#include "harness.h"
#include "netcom/http/http_response_reader.h"

namespace zolcloud {
namespace {

using Result = HttpResponseReader::Result;

// The first few bytes of 0xFF each stand for a long run, so that short inputs reach the limits.
std::string Expand(ByteView input) {
  std::string text;
  for (const uint8_t byte : input) {
    if (byte == 0xFF && text.size() <= HttpResponseReader::kMaxHeaderSize) {
      text.append(HttpResponseReader::kMaxHeaderSize / 2 - 8, '0');
    } else {
      text += static_cast<char>(byte);
    }
  }
  return text;
}

auto Read(HttpResponseReader& reader, const std::vector<Bytes>& pieces) {
  reader.Reset();
  Result result = Result::kIncomplete;
  for (const Bytes& piece : pieces) {
    if (result == Result::kIncomplete) result = reader.Feed(ByteView(piece).AsText());
  }
  const HttpHead& head = reader.packet().head();
  if (result == Result::kComplete && head.status_code > 0 && head.content_length > 0) {
    FUZZ_CHECK(reader.body().size() == head.content_length);
  }
  // The cookie goes back in our next request.
  FUZZ_CHECK(head.cookie.find_first_of("\r\n") == std::string::npos);
  return std::tuple(result, head.status_code, head.cookie, head.keep_alive, reader.body());
}

}  // namespace

void fuzz::Run(ByteView input) {
  Script script(input);
  const uint8_t cuts = script.U8();
  const std::string text = Expand(script.rest());
  HttpResponseReader reader;
  const auto whole = Read(reader, {Copy(ByteView(text))});
  FUZZ_CHECK(Read(reader, Cut(ByteView(text), cuts)) == whole);
}

}  // namespace zolcloud
