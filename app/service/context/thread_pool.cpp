#include "context/thread_pool.h"

#include <utility>

#include "netcom/contained_call.h"
#include "toolkit/kythread.h"

namespace zolcloud {
namespace {

using zolbase::CKYGuard;

constexpr size_t kWorkerCount = 1;
constexpr uint64_t kStackSize = 0x100000;
constexpr int32_t kPriority = 1;

}  // namespace

// A worker: from its construction on it repeats a step, until that returns -1.
class Thread final : public zolbase::CKYThread {
 public:
  explicit Thread(std::function<int()> step)
      : CKYThread("ThreadPool-thread", kStackSize, kPriority), step_(std::move(step)) {
    ThreadStart();
  }
  ~Thread() override { ThreadStop(); }

 private:
  uint32_t OnThread() override {
    while (IsRunning() && step_() != -1) {
    }
    return 0;
  }

  const std::function<int()> step_;
};

ThreadPool::ThreadPool() : wake_(/*auto_reset=*/false) {}

ThreadPool::~ThreadPool() { Stop(); }

void ThreadPool::Start() {
  {
    CKYGuard guard(mutex_);
    stopped_ = false;
    if (tasks_.empty()) wake_.Reset();
  }
  while (workers_.size() < kWorkerCount) {
    workers_.push_back(std::make_unique<Thread>([this] { return Step(); }));
  }
}

int ThreadPool::Stop() {
  {
    CKYGuard guard(mutex_);
    stopped_ = true;
  }
  wake_.Set();
  for (const auto& worker : workers_) worker->ThreadStop();
  workers_.clear();

  std::deque<Task> dropped;  // outlives the guard: a task's destructor may post
  CKYGuard guard(mutex_);
  dropped.swap(tasks_);
  return 0;
}

int ThreadPool::Post(Task task) {
  {
    CKYGuard guard(mutex_);
    tasks_.push_back(std::move(task));
  }
  wake_.Set();
  return 0;
}

int ThreadPool::Step() {
  wake_.Wait();
  Task task;
  {
    CKYGuard guard(mutex_);
    if (stopped_) return -1;
    if (!tasks_.empty()) {
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    if (tasks_.empty()) wake_.Reset();
  }
  if (task) ContainedCall(task);
  return 0;
}

}  // namespace zolcloud
