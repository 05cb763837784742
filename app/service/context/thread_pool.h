#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include "toolkit/kyevent.h"
#include "toolkit/kymutex.h"

namespace zolcloud {

class Thread;

// Runs work that must not hold up the network loop: one task at a time, in the order of posting.
// Post may be called from any thread; Start and Stop from one at a time, and never from a task.
class ThreadPool {
 public:
  using Task = std::function<void()>;

  ThreadPool();
  ~ThreadPool();

  // Starts the worker unless it runs already.
  void Start();
  // Waits for the running task and drops the pending ones. Returns 0.
  int Stop();
  // A task posted to a stopped pool waits for the next Start. Returns 0.
  int Post(Task task);

 private:
  int Step();

  std::vector<std::unique_ptr<Thread>> workers_;
  zolbase::CKYMutex mutex_;  // guards tasks_ and stopped_; nothing is called under it
  zolbase::CKYEvent wake_;   // set while tasks are pending or the pool is stopping
  std::deque<Task> tasks_;
  bool stopped_ = true;
};

}  // namespace zolcloud
