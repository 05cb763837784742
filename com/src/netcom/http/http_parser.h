#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace zolcloud {

inline constexpr std::string_view kHttpLineEnd = "\r\n";
inline constexpr std::string_view kHttpHeaderEnd = "\r\n\r\n";

// Finds a header block and cuts it into lines, which point into the caller's bytes.
class HttpParser {
 public:
  // The bytes that the block takes, its empty line included. 0, and nothing changed, when the
  // block is not complete.
  uint32_t FindHeaderEnd(std::string_view bytes);
  // The next line, without leading spaces. Empty lines are skipped.
  std::optional<std::string_view> NextLine();
  // Goes back to the first line; with `all`, forgets the block.
  void Reset(bool all);

 private:
  std::string_view block_;
  std::string_view unread_;
};

}  // namespace zolcloud
