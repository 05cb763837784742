#pragma once

#include <atomic>
#include <cstdint>

namespace zolcloud {

// How far a loop or a loop pool has come in its one life. Any thread.
class ServerStatus {
 public:
  enum Status : uint32_t {
    kNone,
    kInitializing,
    kInitialized,
    kStarting,
    kRunning,
    kStopping,
    kStopped,
  };

  Status status() const { return status_; }
  bool IsRunning() const { return status_ == kRunning; }
  bool IsStopped() const { return status_ == kStopped; }

 protected:
  // The status never goes back, so a start cannot undo a stop that overtook it.
  void AdvanceStatus(Status next) {
    Status seen = status_;
    while (seen < next && !status_.compare_exchange_weak(seen, next)) {
    }
  }

 private:
  std::atomic<Status> status_{kNone};
};

}  // namespace zolcloud
