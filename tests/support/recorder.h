#pragma once

#include <cstddef>
#include <mutex>
#include <utility>
#include <vector>

#include "support/wait.h"

namespace support {

// Collects what other threads report. Any thread.
template <typename Event>
class Recorder {
 public:
  void Add(Event event) {
    const std::lock_guard lock(mutex_);
    events_.push_back(std::move(event));
  }

  std::vector<Event> All() const {
    const std::lock_guard lock(mutex_);
    return events_;
  }

  // All events, once there are at least so many or patience has run out.
  std::vector<Event> WaitFor(size_t count) const {
    (void)WaitUntil([&] { return All().size() >= count; });
    return All();
  }

  // The event at this index, once it has come. Throws, which fails the test, when it does not.
  Event Await(size_t index) const { return WaitFor(index + 1).at(index); }

 private:
  mutable std::mutex mutex_;
  std::vector<Event> events_;
};

}  // namespace support
