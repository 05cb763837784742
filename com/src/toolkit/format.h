#pragma once

#include <cstdarg>
#include <optional>
#include <string>

#include "platform/export.h"

namespace zolbase {

// printf into a string; empty when the format is null or cannot be printed.
std::string Format(const char* format, ...) ZOL_PRINTF(1, 2);
// The same, but nothing when it cannot be printed or there is no memory for it.
std::optional<std::string> FormatV(const char* format, va_list arguments) ZOL_PRINTF(1, 0);

}  // namespace zolbase
