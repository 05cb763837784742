#pragma once

#include <cstdint>

namespace platform {

uint32_t ProcessId();

// The number of logical processors; at least 1.
uint32_t ProcessorCount();

}  // namespace platform
