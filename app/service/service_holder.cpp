#include "service/service_holder.h"

#include <openssl/ssl.h>

#include <cstdlib>

#include "platform/process.h"
#include "toolkit/kylog.h"
#include "toolkit/log_tags.h"

namespace zolcloud {
namespace {

using zolbase::CKYGuard;

thread_local int t_depth_inside = 0;

}  // namespace

InsideLibrary::InsideLibrary() { ++t_depth_inside; }
InsideLibrary::~InsideLibrary() { --t_depth_inside; }
bool InsideLibrary::OnThisThread() { return t_depth_inside > 0; }

ServiceHolder::Lease::Lease() {
  ServiceHolder& holder = Instance();
  CKYGuard guard(holder.lease_mutex_);
  service_ = holder.published_;
  if (service_) ++holder.leases_;
}

ServiceHolder::Lease::~Lease() {
  if (!service_) return;
  ServiceHolder& holder = Instance();
  CKYGuard guard(holder.lease_mutex_);
  if (--holder.leases_ == 0 && !holder.published_) holder.last_lease_ended_.Set();
}

ServiceHolder& ServiceHolder::Instance() {
  static auto& holder = *new ServiceHolder;
  return holder;
}

template <typename Step>
int ServiceHolder::RunStep(Step step) {
  if (InsideLibrary::OnThisThread()) return -1;
  const InsideLibrary inside;
  CKYGuard guard(step_mutex_);
  return step();
}

int ServiceHolder::Init() {
  return RunStep([this] {
    if (service_) return 0;
    if (process_id_.exchange(platform::ProcessId()) == 0) {
      // Exit handlers run in reverse order, and our threads have to end before OpenSSL's has run.
      OPENSSL_init_ssl(0, nullptr);
      std::atexit(OnProcessExit);
    }
    auto service = std::make_unique<AppClientService>(listener_);
    const int result = service->Init();
    service_ = std::move(service);
    CKYGuard guard(lease_mutex_);
    published_ = service_.get();
    return result;
  });
}

int ServiceHolder::Start() {
  return RunStep([this] {
    if (!service_) return -1;
    zolbase::KYLogPrintf(kAppClientTag, "AppClientService::Start ============> 111 .");
    return service_->Start();
  });
}

int ServiceHolder::Stop() {
  return RunStep([this] { return service_ ? service_->Stop() : -1; });
}

int ServiceHolder::UnInit() {
  return RunStep([this] {
    if (!service_) return -1;
    bool leased;
    {
      CKYGuard guard(lease_mutex_);
      published_ = nullptr;
      leased = leases_ > 0;
    }
    if (leased) {
      service_->StopManagers();
      last_lease_ended_.Wait();
    }
    service_->UnInit();
    service_.reset();
    return 0;
  });
}

// Ends our threads, so that none calls into a host that is being taken apart.
void ServiceHolder::OnProcessExit() {
  ServiceHolder& holder = Instance();
  // A forked child has the service, but none of its threads.
  if (holder.process_id_ != platform::ProcessId()) return;
  holder.RunStep([&holder] {
    if (holder.service_) holder.service_->SkipPauses();
    return 0;
  });
  holder.UnInit();
}

}  // namespace zolcloud
