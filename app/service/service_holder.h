#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "service/app_client_listener.h"
#include "service/app_client_service.h"
#include "toolkit/kyevent.h"
#include "toolkit/kymutex.h"

namespace zolcloud {

// Marks this thread as inside the library: in an exported function, or in a callback to the host.
// Such a thread cannot wait for the library to stop, since it would wait for itself.
class InsideLibrary {
 public:
  InsideLibrary();
  InsideLibrary(const InsideLibrary&) = delete;
  InsideLibrary& operator=(const InsideLibrary&) = delete;
  ~InsideLibrary();

  static bool OnThisThread();
};

// Holds the process's one service, and keeps it alive under the calls of any number of host
// threads. Never destroyed. Any thread.
class ServiceHolder {
 public:
  // One call's use of the service; empty when there is none. UnInit waits for it.
  class Lease {
   public:
    Lease();
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    ~Lease();

    AppClientService* get() const { return service_; }

   private:
    const InsideLibrary inside_;
    AppClientService* service_;
  };

  static ServiceHolder& Instance();

  // These run one at a time, and give -1 on a thread that is inside the library. All but Init also
  // give -1 when there is no service.
  int Init();
  int Start();
  int Stop();
  int UnInit();

 private:
  ServiceHolder() = default;

  template <typename Step>
  int RunStep(Step step);
  static void OnProcessExit();

  zolbase::CKYMutex step_mutex_;  // guards service_; taken before every other lock
  std::unique_ptr<AppClientService> service_;
  AppClientListener listener_;
  std::atomic<uint32_t> process_id_{0};  // of the process whose threads run the service

  zolbase::CKYMutex lease_mutex_;  // guards published_ and leases_; a leaf
  AppClientService* published_ = nullptr;
  int leases_ = 0;
  zolbase::CKYEvent last_lease_ended_{/*auto_reset=*/true};
};

}  // namespace zolcloud
