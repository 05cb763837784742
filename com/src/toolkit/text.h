#pragma once

#include <algorithm>
#include <string_view>

namespace zolbase {

inline bool StartsWith(std::string_view text, std::string_view start) {
  return text.substr(0, start.size()) == start;
}

// ASCII only, whatever the host's locale.
inline bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  const auto lower = [](char ch) { return ch >= 'A' && ch <= 'Z' ? ch - 'A' + 'a' : ch; };
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [&](char x, char y) { return lower(x) == lower(y); });
}

// The text from its first character that is not among `skipped`.
inline std::string_view SkipAny(std::string_view text, std::string_view skipped) {
  return text.substr(std::min(text.find_first_not_of(skipped), text.size()));
}

}  // namespace zolbase
