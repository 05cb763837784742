#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "toolkit/kymutex.h"
#include "toolkit/kythread.h"

namespace zolcloud {

// The resolver thread: it looks domain names up one at a time, in the order of asking. Its owner
// starts it with ThreadStart, and may start it again after Stop.
class ZolAddrInfo : public zolbase::CKYThread {
 public:
  // Runs on the resolver's thread with no lock held. No addresses means that the look-up failed.
  using Callback = std::function<void(int id, const std::vector<std::string>& addresses)>;

  ~ZolAddrInfo() override;  // stops

  // Queues a look-up and returns its id, counted from 1. Any thread; it never waits.
  int AsyncParse(const std::string& domain, Callback callback);
  // Drops a look-up that is still queued, without calling back; one under way calls back all the
  // same. Any thread, callbacks included.
  void Cancel(int id);
  // Waits for the look-up under way, and drops the queued ones without calling back. Not from a
  // callback.
  void Stop();

  // Looks the domain up on this thread, and appends the numeric addresses of the families that
  // this host can use. False when the look-up fails or leaves the list empty.
  static bool ParseDomain(const std::string& domain, std::vector<std::string>& addresses);

 protected:
  uint32_t OnThread() override;

 private:
  struct Request {
    int id = 0;
    std::string domain;
    Callback callback;
  };

  // False when no request was waiting.
  bool ProcessOne();

  zolbase::CKYMutex mutex_;  // guards last_id_ and requests_; a leaf
  int last_id_ = 0;
  std::deque<Request> requests_;
};

}  // namespace zolcloud
