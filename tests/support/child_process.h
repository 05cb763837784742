#pragma once

#include <sys/types.h>

#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.h"

namespace support {

// Another program, which is killed when this object goes or this process dies, however it dies.
// Any thread.
class ChildProcess {
 public:
  // The program is looked for on the PATH and in the system's sbin folders. Throws when it is not
  // there.
  explicit ChildProcess(std::vector<std::string> command);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  bool Running() const;
  void Signal(int number);
  // The exit code, or 128 plus the signal that ended it. Empty when it does not end in time.
  std::optional<int> Wait();
  // All that it has written to standard output and standard error so far.
  std::string Output() const;

 private:
  void Reap();

  TempDir dir_;
  pid_t pid_ = -1;
  mutable std::mutex mutex_;  // guards exit_code_; while that is empty, pid_ is still our child's
  std::optional<int> exit_code_;
  std::thread parent_;
};

}  // namespace support
