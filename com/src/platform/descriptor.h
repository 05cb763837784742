#pragma once

#include <string_view>

namespace platform {

// Writes the whole text, through interruptions. False on an error, or when a non-blocking
// descriptor stays full for a second.
bool WriteAll(int descriptor, std::string_view text);

}  // namespace platform
