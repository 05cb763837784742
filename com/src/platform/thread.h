#pragma once

#include <pthread.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/mutex.h"

namespace platform {

// Relative to the rest of the process.
enum class ThreadPriority { kHighest = -2, kAboveNormal, kNormal, kBelowNormal, kLowest };

struct ThreadOptions {
  std::string name;         // for debuggers; cut to what the system allows
  uint64_t stack_size = 0;  // the least that the body needs, in bytes; 0 for the default
  ThreadPriority priority = ThreadPriority::kNormal;  // the system may refuse to raise it
};

// The handle of a thread. Destroying it without Join lets the thread run on by itself.
class Thread {
 public:
  // Null when the system refuses a new thread. The body must not throw.
  static std::unique_ptr<Thread> Start(const ThreadOptions& options, std::function<void()> body);

  ~Thread();
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  uint32_t id() const { return id_; }

  // Waits for the thread's end. Any other thread may call it, any number of times.
  void Join();

 private:
  Thread() = default;

  pthread_t native_{};
  uint32_t id_ = 0;
  Mutex mutex_;  // guards joinable_
  bool joinable_ = false;
};

// The number by which the system knows the calling thread; never 0.
uint32_t CurrentThreadId();

}  // namespace platform
