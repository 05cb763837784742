#pragma once

#include <cstdint>

namespace zolcloud {

// Milliseconds to wait before asking the entrance server again: from `min_ms` up to, but not
// including, `max_ms`, and never below 2000. The draw depends only on the settings "DevId" and
// "RandTimes", which it advances, so clients spread out and each moves through 32 delays.
// `owner` is the class name that begins the log line. Base loop only.
uint32_t DrawReQueryDelay(const char* owner, uint32_t min_ms, uint32_t max_ms);

}  // namespace zolcloud
