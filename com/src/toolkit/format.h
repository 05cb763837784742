#pragma once

#include <cstdarg>
#include <string>

#include "platform/export.h"

namespace zolbase {

// printf into a string; empty when the format is null or cannot be printed.
std::string Format(const char* format, ...) ZOL_PRINTF(1, 2);
std::string FormatV(const char* format, va_list arguments) ZOL_PRINTF(1, 0);

}  // namespace zolbase
