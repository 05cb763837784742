#pragma once

#include <exception>

#include "toolkit/kylog.h"
#include "toolkit/log_tags.h"

namespace zolcloud {

// Runs one piece of a loop's work. An exception ends that piece alone: the loop carries every
// session of the process, and must go on.
template <typename Callable, typename... Args>
void ContainedCall(const Callable& callable, Args... args) {
  try {
    callable(args...);
  } catch (const std::exception& error) {
    zolbase::KYLogPrintf(kNetComTag, "EventLoop : work ended by an exception: %s\n", error.what());
  }
}

}  // namespace zolcloud
