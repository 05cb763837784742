#pragma once

#include <string>
#include <string_view>

namespace zolcloud {

// A signalling message, made fit for the log: the value of "session-flag", which is all that
// authenticates a path to a device, becomes "***". The text need not be valid JSON.
std::string MaskSessionFlag(std::string_view message);

}  // namespace zolcloud
