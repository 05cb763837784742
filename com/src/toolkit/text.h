#pragma once

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>
#include <type_traits>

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

// The number at the start of a text from outside, as strtol reads it: white space, one sign, then
// the digits of the base, up to the first other character; "0x" may lead a hexadecimal number.
// Nothing when no digit follows. A number beyond the type's range reads as the nearest bound, as
// with strtol; an unsigned type takes no minus sign.
template <typename Integer>
std::optional<Integer> LeadingNumber(std::string_view text, int base = 10) {
  static_assert(std::is_integral_v<Integer>);
  text = SkipAny(text, " \t\n\v\f\r");
  const bool negative = StartsWith(text, "-");
  if (negative || StartsWith(text, "+")) text.remove_prefix(1);
  if (base == 16 && (StartsWith(text, "0x") || StartsWith(text, "0X"))) text.remove_prefix(2);
  if (text.empty() || text[0] == '+' || text[0] == '-') return std::nullopt;
  if (negative && std::is_unsigned_v<Integer>) return std::nullopt;

  // Read as a magnitude, so that the lowest value and its neighbours need no special case.
  unsigned long long magnitude = 0;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), magnitude, base);
  if (result.ec == std::errc::invalid_argument) return std::nullopt;
  constexpr auto kMax = static_cast<unsigned long long>(std::numeric_limits<Integer>::max());
  const bool too_big = result.ec == std::errc::result_out_of_range;
  if (!negative) {
    return too_big || magnitude > kMax ? std::numeric_limits<Integer>::max()
                                       : static_cast<Integer>(magnitude);
  }
  if (too_big || magnitude > kMax + 1) return std::numeric_limits<Integer>::min();
  // Formed so that the lowest value, one below -kMax, does not overflow on the way.
  return magnitude == 0 ? 0 : static_cast<Integer>(-static_cast<Integer>(magnitude - 1) - 1);
}

// A port number from the text after a URL's colon: 0 when no digit follows, as an empty port has
// always read, and nothing when the number does not fit in 16 bits, since cut to 16 bits it would
// name another port.
inline std::optional<uint16_t> LeadingPort(std::string_view text) {
  const int port = LeadingNumber<int>(text).value_or(0);
  if (port < 0 || port > std::numeric_limits<uint16_t>::max()) return std::nullopt;
  return static_cast<uint16_t>(port);
}

}  // namespace zolbase
