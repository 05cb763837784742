#include "platform/console.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <ctime>

#include "platform/descriptor.h"

namespace platform {
namespace {

// Swallows a SIGPIPE that this thread raises while the object lives.
class SigpipeShield {
 public:
  SigpipeShield() {
    sigemptyset(&sigpipe_);
    sigaddset(&sigpipe_, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &sigpipe_, &old_mask_);
    was_pending_ = IsPending();
  }
  ~SigpipeShield() {
    if (!was_pending_ && IsPending()) {
      const timespec no_wait{};
      while (sigtimedwait(&sigpipe_, nullptr, &no_wait) < 0 && errno == EINTR) continue;
    }
    pthread_sigmask(SIG_SETMASK, &old_mask_, nullptr);
  }

 private:
  static bool IsPending() {
    sigset_t pending;
    return sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
  }

  sigset_t sigpipe_;
  sigset_t old_mask_;
  bool was_pending_;  // that one is the host's own
};

// When the host has closed a standard stream, one of our sockets or files may get its number.
// Ours are all close-on-exec, which a standard stream is not.
bool IsStandardStream(int descriptor) {
  const int flags = fcntl(descriptor, F_GETFD);
  return flags >= 0 && !(flags & FD_CLOEXEC);
}

// Goes round the stream's buffer, which would lose text when a write is interrupted.
void WriteWhole(std::FILE* stream, std::string_view text) {
  const int saved_errno = errno;
  flockfile(stream);
  if (const int descriptor = fileno(stream); IsStandardStream(descriptor)) {
    const SigpipeShield shield;
    std::fflush(stream);
    WriteAll(descriptor, text);
  }
  funlockfile(stream);
  errno = saved_errno;
}

}  // namespace

void WriteStandardOutput(std::string_view text) { WriteWhole(stdout, text); }

void WriteStandardError(std::string_view text) { WriteWhole(stderr, text); }

void WriteDebuggerOutput(std::string_view) {}

}  // namespace platform
