#pragma once

#include <exception>

#include "toolkit/kylog.h"
#include "toolkit/log_tags.h"

namespace zolcloud {

// Runs one piece of a loop's work. An exception ends that piece alone: the loop carries every
// session of the process, and must go on. False when the piece ended that way.
template <typename Callable, typename... Args>
bool ContainedCall(const Callable& callable, Args... args) {
  try {
    callable(args...);
    return true;
  } catch (const std::exception& error) {
    zolbase::KYLogPrintf(kNetComTag, "EventLoop : work ended by an exception: %s\n", error.what());
  } catch (...) {  // a host's callback may throw anything
    zolbase::KYLogPrintf(kNetComTag, "EventLoop : work ended by an exception.\n");
  }
  return false;
}

}  // namespace zolcloud
