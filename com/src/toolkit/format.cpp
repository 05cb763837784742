/*
 * Measures the printed text with a first pass, then prints it into a string of exactly that size.
 */
#include "toolkit/format.h"

#include <cstdio>
#include <new>

namespace zolbase {

std::string Format(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  std::string text = FormatV(format, arguments).value_or("");
  va_end(arguments);
  return text;
}

std::optional<std::string> FormatV(const char* format, va_list arguments) {
  if (!format) return "";
  va_list pass;
  // A vsnprintf call uses up the va_list it is given, so each pass gets its own copy.
  va_copy(pass, arguments);
  const int length = std::vsnprintf(nullptr, 0, format, pass);
  va_end(pass);
  if (length < 0) return std::nullopt;

  std::string text;
  try {
    text.resize(length);
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
  va_copy(pass, arguments);
  // The terminating zero lands on the string's own terminator, hence the size plus one.
  std::vsnprintf(text.data(), text.size() + 1, format, pass);
  va_end(pass);
  return text;
}

}  // namespace zolbase
