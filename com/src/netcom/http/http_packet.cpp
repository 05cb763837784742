#include "netcom/http/http_packet.h"

#include <algorithm>
#include <optional>

#include "netcom/http/http_parser.h"
#include "toolkit/text.h"

namespace zolcloud {
namespace {

constexpr int kOk = 200;
constexpr int kBadRequest = 400;
constexpr uint16_t kDefaultSessionTimeout = 60;
constexpr uint16_t kMinSessionTimeout = 20;
constexpr size_t kMaxChunkSizeLine = 64 << 10;  // with CR LF
constexpr size_t kMaxFormattedLine = 255;       // the status line and the Session line, with CR LF

constexpr struct {
  int code;
  const char* phrase;
} kReasonPhrases[] = {
    {100, "Continue"},
    {200, "OK"},
    {201, "Created"},
    {250, "Low on Storage Space"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Redirect"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Time-out"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Request Entity Too Large"},
    {414, "Request-URI Too Large"},
    {415, "Unsupported Media Type"},
    {451, "Parameter Not Understood"},
    {452, "Conference Not Found"},
    {453, "Not Enough Bandwidth"},
    {454, "Session Not Found"},
    {455, "Method Not Valid in This State"},
    {456, "Header Field Not Valid for Resource"},
    {457, "Invalid Range"},
    {458, "Parameter Is Read-Only"},
    {459, "Aggregate operation not allowed"},
    {460, "Only aggregate operation allowed"},
    {461, "Unsupported transport"},
    {462, "Destination unreachable"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Time-out"},
    {505, "RTSP Version not supported"},
    {551, "Option not supported"},
};

// The headers whose value is kept as text.
constexpr struct {
  std::string_view name;
  std::string HttpHead::*value;
} kTextHeaders[] = {
    {"Host: ", &HttpHead::host},
    {"Location: ", &HttpHead::location},
    {"Authorization: ", &HttpHead::authorization},
    {"WWW-Authenticate: ", &HttpHead::www_authenticate},
    {"User-Agent: ", &HttpHead::user_agent},
    {"Accept: ", &HttpHead::accept},
    {"Transport: ", &HttpHead::transport},
    {"Range: ", &HttpHead::range},
    {"Set-Cookie: ", &HttpHead::cookie},
    {"Content-Type: ", &HttpHead::content_type},
    {"MIME-Version: ", &HttpHead::mime_version},
    {"Cache-Control: ", &HttpHead::cache_control},
};

// Misspelt, as peers have always had it from us.
constexpr std::string_view kWrittenAccept = "Accpet: ";

// The value of a line that starts with the name, in any letter case.
std::optional<std::string_view> HeaderValue(std::string_view line, std::string_view name) {
  if (!zolbase::EqualsIgnoringCase(line.substr(0, name.size()), name)) return std::nullopt;
  return zolbase::SkipAny(line.substr(name.size()), " ");
}

// The number at the start of the text. One that does not fit gives the type's largest value.
template <typename Unsigned>
std::optional<Unsigned> LeadingNumber(std::string_view text, int base = 10) {
  text = zolbase::SkipAny(text, " \t+");
  if (base == 16) text = HeaderValue(text, "0x").value_or(text);
  return zolbase::LeadingNumber<Unsigned>(text, base);
}

// Takes the text before the first space off the line, and the spaces behind it.
std::optional<std::string_view> TakeWord(std::string_view& line) {
  const size_t space = line.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  const std::string_view word = line.substr(0, space);
  line = zolbase::SkipAny(line.substr(space), " ");
  return word;
}

void ReadRequestLine(std::string_view line, HttpHead& head) {
  head.status_code = HttpPacket::kUnreadable;
  head.method = TakeWord(line).value_or("");
  const auto url = TakeWord(line);
  if (!url) return;
  head.url = *url;
  head.version = line;
  head.status_code = kOk;
}

void ReadStatusLine(std::string_view line, HttpHead& head) {
  head.status_code = HttpPacket::kUnreadable;
  head.version = TakeWord(line).value_or("");
  const uint16_t code = LeadingNumber<uint16_t>(TakeWord(line).value_or("")).value_or(0);
  if (code == 0) return;  // 0 would say that nothing has been parsed
  head.status_code = code;
  head.reason_phrase = line;
}

// Writes nothing for an empty value.
void AppendLine(std::string& out, std::string_view name, std::string_view value) {
  if (!value.empty()) out.append(name).append(value).append(kHttpLineEnd);
}

// The cut spares the line end, without which the next header would join this line.
void AppendCutLine(std::string& out, std::string_view line) {
  out.append(line.substr(0, kMaxFormattedLine - kHttpLineEnd.size())).append(kHttpLineEnd);
}

}  // namespace

const char* HttpPacket::FindCookie(const char* text) const {
  if (!text) return nullptr;
  for (const auto& [name, value] : cookies_) {
    if (const size_t at = value.find(text); at != std::string::npos) return value.c_str() + at;
  }
  return nullptr;
}

bool HttpPacket::CanBuild() const {
  const auto one_line = [](const std::string& value) {
    return value.find_first_of(kHttpLineEnd) == std::string::npos;
  };
  for (const auto& header : kTextHeaders) {
    if (!one_line(head_.*header.value)) return false;
  }
  return !head_.version.empty() && one_line(head_.version) && one_line(head_.method) &&
         one_line(head_.url) && one_line(head_.www_authenticate2) && one_line(head_.session_id) &&
         one_line(head_.extra_line);
}

int HttpPacket::BuildRequest(std::string& out, std::string_view body) {
  if (!CanBuild()) return -1;
  out += head_.method + " " + head_.url + " HTTP/1.1\r\n";
  head_.content_length = static_cast<uint32_t>(body.size());
  BuildHeaders(out);
  out += kHttpLineEnd;
  return 0;
}

int HttpPacket::BuildResponse(std::string& out, std::string_view body) {
  return BuildResponse(out, static_cast<uint32_t>(body.size()));
}

int HttpPacket::BuildResponse(std::string& out, uint32_t body_length) {
  if (!CanBuild()) return -1;
  const char* phrase = GetReasonPhrase();
  AppendCutLine(out, head_.version + " " + std::to_string(head_.status_code) + " " + phrase);
  head_.content_length = body_length;
  BuildHeaders(out);
  AppendLine(out, kWrittenAccept, head_.accept);
  out += kHttpLineEnd;
  return 0;
}

void HttpPacket::BuildHeaders(std::string& out) const {
  AppendLine(out, "Host: ", head_.host);
  AppendLine(out, "Connection: ", head_.keep_alive ? "keep-alive" : "close");
  AppendLine(out, "Location: ", head_.location);
  AppendLine(out, "Authorization: ", head_.authorization);
  AppendLine(out, "WWW-Authenticate: ", head_.www_authenticate);
  AppendLine(out, "WWW-Authenticate: ", head_.www_authenticate2);
  AppendLine(out, kWrittenAccept, head_.accept);
  AppendLine(out, "Transport: ", head_.transport);
  AppendLine(out, "Range: ", head_.range);
  AppendLine(out, "Cookie: ", head_.cookie);
  if (!head_.cache_allowed) {
    AppendLine(out, "Pragma: ", "no-cache");
    AppendLine(out, "Cache-Control: ", "no-store");
  }
  AppendLine(out, "Content-Type: ", head_.content_type);
  if (!head_.session_id.empty()) {
    std::string line = "Session: " + head_.session_id;
    if (head_.session_timeout != 0) line += "; timeout = " + std::to_string(head_.session_timeout);
    AppendCutLine(out, line);
  }
  if (head_.chunked) {
    AppendLine(out, "Transfer-Encoding: ", "chunked");
  } else if (head_.content_length != 0) {
    AppendLine(out, "Content-Length: ", std::to_string(head_.content_length));
  }
  AppendLine(out, "User-Agent: ", head_.user_agent);
  AppendLine(out, "Cache-Control: ", head_.cache_control);
  AppendLine(out, "", head_.extra_line);
}

const char* HttpPacket::GetReasonPhrase() {
  for (const auto& [code, phrase] : kReasonPhrases) {
    if (code == head_.status_code) return phrase;
  }
  head_.status_code = kBadRequest;
  return GetReasonPhrase();
}

uint32_t HttpPacket::ParseRequest(std::string_view bytes) {
  HttpParser parser;
  const uint32_t length = head_.status_code == 0 ? parser.FindHeaderEnd(bytes) : 0;
  if (length == 0) return 0;
  ReadRequestLine(parser.NextLine().value_or(""), head_);
  while (const auto line = parser.NextLine()) {
    if (!ParseHeaderLine(*line)) OnUnknownHeader(*line);
  }
  return length;
}

uint32_t HttpPacket::ParseResponse(std::string_view bytes) {
  HttpParser parser;
  const uint32_t length = head_.status_code == 0 ? parser.FindHeaderEnd(bytes) : 0;
  if (length == 0) return 0;
  ReadStatusLine(parser.NextLine().value_or(""), head_);
  cookies_.clear();
  while (const auto line = parser.NextLine()) ParseHeaderLine(*line);
  return length;
}

bool HttpPacket::ParseHeaderLine(std::string_view line) {
  for (const auto& header : kTextHeaders) {
    if (const auto value = HeaderValue(line, header.name)) {
      head_.*header.value = *value;
      return true;
    }
  }
  if (ParseCSeq(line)) return false;  // read, and still offered to OnUnknownHeader
  return ParseConnection(line) || ParseTransferEncoding(line) || ParseContentLength(line) ||
         ParseSession(line);
}

bool HttpPacket::ParseConnection(std::string_view line) {
  const auto value = HeaderValue(line, "Connection: ");
  if (value) head_.keep_alive = *value == "keep-alive";
  return value.has_value();
}

bool HttpPacket::ParseTransferEncoding(std::string_view line) {
  const auto value = HeaderValue(line, "Transfer-Encoding: ");
  if (!value) return false;
  head_.chunked = *value == "chunked";
  if (head_.chunked) head_.content_length = 0;
  return true;
}

bool HttpPacket::ParseContentLength(std::string_view line) {
  const auto length = LeadingNumber<uint32_t>(HeaderValue(line, "Content-Length:").value_or(""));
  if (length) head_.content_length = head_.chunked ? 0 : *length;
  return length.has_value();
}

bool HttpPacket::ParseSession(std::string_view line) {
  constexpr std::string_view kTimeout = ";timeout=";
  const auto value = HeaderValue(line, "Session: ");
  if (!value) return false;
  head_.session_id = value->substr(0, value->find(';'));
  const std::string_view rest = value->substr(head_.session_id.size());
  std::optional<uint16_t> timeout;
  if (rest.substr(0, kTimeout.size()) == kTimeout) {
    timeout = LeadingNumber<uint16_t>(rest.substr(kTimeout.size()));
  }
  head_.session_timeout = std::max(timeout.value_or(kDefaultSessionTimeout), kMinSessionTimeout);
  return true;
}

bool HttpPacket::ParseCSeq(std::string_view line) {
  const auto cseq = LeadingNumber<uint32_t>(HeaderValue(line, "CSeq: ").value_or(""));
  if (cseq) head_.cseq = static_cast<uint16_t>(*cseq);
  return cseq.has_value();
}

bool HttpPacket::ParseCookie(std::string_view line) {
  const auto value = HeaderValue(line, "Set-Cookie: ");
  if (value) cookies_.emplace(*value, *value);
  return value.has_value();
}

int32_t HttpPacket::ReadBody(std::string_view bytes, std::string& out) {
  if (IsBodyComplete() || IsBodyRefused()) return 0;
  if (!head_.chunked) {
    bytes = bytes.substr(0, head_.content_length - body_received_);
    out += bytes;
    body_received_ += static_cast<uint32_t>(bytes.size());
    return static_cast<int32_t>(bytes.size());
  }
  size_t used = 0;
  while (head_.chunked) {
    const uint32_t chunk = ReadChunk(bytes.substr(used), out);
    if (chunk == 0) break;
    used += chunk;
  }
  return static_cast<int32_t>(used);
}

uint32_t HttpPacket::ReadChunk(std::string_view bytes, std::string& out) {
  const size_t line_length = bytes.substr(0, kMaxChunkSizeLine).find(kHttpLineEnd);
  if (line_length == std::string_view::npos) {
    chunk_refused_ = bytes.size() >= kMaxChunkSizeLine;
    return 0;
  }
  const auto size = LeadingNumber<uint32_t>(bytes.substr(0, line_length), 16);
  if (!size || uint64_t{*size} + body_received_ > kMaxBodySize) {
    chunk_refused_ = true;
    return 0;
  }
  const size_t data_offset = line_length + kHttpLineEnd.size();
  if (*size == 0) {
    head_.chunked = false;
    return static_cast<uint32_t>(data_offset);
  }
  const size_t whole = data_offset + *size + kHttpLineEnd.size();
  if (bytes.size() < whole) return 0;
  out += bytes.substr(data_offset, *size);
  body_received_ += *size;
  return static_cast<uint32_t>(whole);
}

void HttpPacket::Reset() {
  HttpHead fresh;
  fresh.cache_control = std::move(head_.cache_control);
  fresh.extra_line = std::move(head_.extra_line);
  fresh.cseq = head_.cseq;
  fresh.session_timeout = head_.session_timeout;
  head_ = std::move(fresh);
  cookies_.clear();
  body_received_ = 0;
  chunk_refused_ = false;
}

}  // namespace zolcloud
