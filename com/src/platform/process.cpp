/*
 * Reports the process id, and a processor count raised to 1 when the library answers 0 for
 * unknown.
 */
#include "platform/process.h"

#include <unistd.h>

#include <algorithm>
#include <thread>

namespace platform {

uint32_t ProcessId() { return static_cast<uint32_t>(getpid()); }

uint32_t ProcessorCount() { return std::max(1u, std::thread::hardware_concurrency()); }

}  // namespace platform
