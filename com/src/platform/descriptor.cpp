#include "platform/descriptor.h"

#include <unistd.h>

#include <cerrno>

#include "platform/readiness.h"

namespace platform {
namespace {

constexpr int kFullWaitMillis = 1000;

}  // namespace

bool WriteAll(int descriptor, std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = write(descriptor, text.data(), text.size());
    if (written > 0) {
      text.remove_prefix(written);
    } else if (written < 0 && errno == EAGAIN) {
      if (WaitFor(descriptor, kWritable, kFullWaitMillis) <= 0) return false;
    } else if (written == 0 || errno != EINTR) {
      return false;
    }
  }
  return true;
}

}  // namespace platform
