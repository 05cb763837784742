#include "platform/thread.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <future>
#include <mutex>
#include <utility>

namespace platform {
namespace {

constexpr size_t kMaxNameLength = 15;
constexpr int kNicenessPerStep = 2;
// Thread-local storage comes out of the stack here, and the sanitizers widen every frame.
constexpr uint64_t kStackHeadroom = 2 << 20;

struct Launch {
  ThreadOptions options;
  std::function<void()> body;
  std::promise<uint32_t> id;
};

void* RunThread(void* argument) {
  const std::unique_ptr<Launch> launch(static_cast<Launch*>(argument));
  const ThreadOptions& options = launch->options;
  if (!options.name.empty()) {
    pthread_setname_np(pthread_self(), options.name.substr(0, kMaxNameLength).c_str());
  }
  const int niceness =
      getpriority(PRIO_PROCESS, getpid()) + static_cast<int>(options.priority) * kNicenessPerStep;
  setpriority(PRIO_PROCESS, CurrentThreadId(), niceness);

  launch->id.set_value(CurrentThreadId());
  launch->body();
  return nullptr;
}

// Untouched stack costs nothing, so no thread gets less than the default.
bool ReserveStack(pthread_attr_t& attributes, uint64_t wanted) {
  if (wanted == 0) return true;
  if (wanted > SIZE_MAX - kStackHeadroom) return false;
  size_t size = 0;
  pthread_attr_getstacksize(&attributes, &size);
  size = std::max<size_t>(size, wanted + kStackHeadroom);
  return pthread_attr_setstacksize(&attributes, size) == 0;
}

}  // namespace

std::unique_ptr<Thread> Thread::Start(const ThreadOptions& options, std::function<void()> body) {
  std::unique_ptr<Thread> thread(new Thread);
  auto launch = std::make_unique<Launch>(Launch{options, std::move(body), {}});
  std::future<uint32_t> id = launch->id.get_future();

  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  thread->joinable_ = ReserveStack(attributes, options.stack_size) &&
                      pthread_create(&thread->native_, &attributes, RunThread, launch.get()) == 0;
  pthread_attr_destroy(&attributes);
  if (!thread->joinable_) return nullptr;

  launch.release();  // the new thread owns it
  thread->id_ = id.get();
  return thread;
}

Thread::~Thread() {
  if (joinable_) pthread_detach(native_);
}

void Thread::Join() {
  std::lock_guard lock(mutex_);
  if (std::exchange(joinable_, false)) pthread_join(native_, nullptr);
}

uint32_t CurrentThreadId() { return static_cast<uint32_t>(gettid()); }

}  // namespace platform
