#include "signalling/ca_update_connect.h"

#include <boost/make_shared.hpp>

#include "context/app_client_context.h"
#include "context/settings.h"
#include "signalling/requery_delay.h"
#include "signalling/weak_call.h"
#include "toolkit/kylog.h"
#include "toolkit/log_tags.h"

namespace zolcloud {
namespace {

using zolbase::CKYGuard;
using zolbase::KYLogPrintf;

constexpr double kWaitForMstMs = 1000;
constexpr uint32_t kAllFilesMask = 0x3800000;

struct File {
  int type;
  const char* server_type;
  Setting path;
  const char* query_step;  // for the log
};

constexpr File kFiles[] = {{CaUpdateConnect::kCer, "tlscer", setting::kCaPathName, "OnQueryCer"},
                           {CaUpdateConnect::kBks, "tlsbks", setting::kBksPathName, "OnQueryBks"},
                           {CaUpdateConnect::kDer, "tlsder", setting::kDerPathName, "OnQueryDer"}};

const File& FileOf(int type) { return kFiles[type - CaUpdateConnect::kCer]; }

bool IsFile(int type) { return type >= CaUpdateConnect::kCer && type <= CaUpdateConnect::kDer; }

// kAllFiles for a server type that is none of ours.
int TypeOf(const std::string& server_type) {
  for (const File& file : kFiles) {
    if (server_type == file.server_type) return file.type;
  }
  return CaUpdateConnect::kAllFiles;
}

uint32_t MaskOf(int type) { return IsFile(type) ? 1u << type : kAllFilesMask; }

}  // namespace

CaUpdateConnect::CaUpdateConnect(const boost::shared_ptr<ServerResourceInfo>& holder)
    : holder_(holder), loop_(*AppClientContext::Instance().Loop()) {
  timers_.try_emplace(kAllFiles, loop_);
  for (const File& file : kFiles) {
    timers_.try_emplace(file.type, loop_);
    downloaders_[file.type] = boost::make_shared<AppClientTlsCa>(this);
  }
}

int CaUpdateConnect::StartCaUpdate() {
  {
    const CKYGuard guard(mutex_);
    if ((started_ & ~done_) == 0) {
      started_ = kAllFilesMask;
      loop_.QueueInLoop(WeakCall(this, &CaUpdateConnect::OnQuery, kAllFiles));
      return 0;
    }
  }
  KYLogPrintf(kAppClientTag, "CaUpdateConnect::StartCaUpdate ing..");
  return 0;
}

int CaUpdateConnect::Stop() {
  const CKYGuard guard(mutex_);
  started_ = done_ = 0;
  // The owner's destructor stops us once more, and by then the loop may be gone.
  if (EventLoop* loop = AppClientContext::Instance().Loop()) {
    loop->QueueInLoop([self = shared_from_this()] { self->StopInLoop(); });
  }
  return 0;
}

void CaUpdateConnect::StopInLoop() {
  ++run_;
  for (auto& [type, timer] : timers_) timer.Cancel();
  for (auto& [type, downloader] : downloaders_) downloader->Close();
  const CKYGuard guard(mutex_);
  done_ = 0;  // a download may have ended since Stop
}

void CaUpdateConnect::OnQuery(int type) {
  const auto holder = holder_.lock();
  if (!holder) return;
  const char* const step = IsFile(type) ? FileOf(type).query_step : "OnQuery";
  if (holder->Query(MaskOf(type), 0, WeakCall(this, &CaUpdateConnect::OnResource, run_, type))) {
    timers_.at(type).Cancel();
    KYLogPrintf(kNetComTag, "CaUpdateConnect::%s : Ca get addr info from mst server!", step);
  } else {
    timers_.at(type).After(kWaitForMstMs, WeakCall(this, &CaUpdateConnect::OnQuery, type));
    KYLogPrintf(kNetComTag, "CaUpdateConnect::%s : Ca wait find mst server!", step);
  }
}

void CaUpdateConnect::OnResource(uint32_t run, int asked, uint32_t code,
                                 const SrvResourceInfo& info) {
  if (run != run_) return;
  re_max_time_ = info.re_max_time_;
  re_min_time_ = info.re_min_time_;
  if (code == 0 || info.srv_info_.empty()) return ReQuery(kAllFiles);

  // The reply about one file does not stand in for a pending query about all of them.
  timers_.at(asked).Cancel();
  uint32_t unlisted = MaskOf(asked);
  int index = 0;
  for (const SrvInfo& server : info.srv_info_) {
    KYLogPrintf(kNetComTag, "CaUpdateConnect::OnResource : info.srv_info_[%d].url_ =========> %s",
                index++, server.url_.c_str());
    const int type = TypeOf(server.server_type_);
    if (IsFile(type)) {
      unlisted &= ~MaskOf(type);
      StartDownLoad(type, server.url_);
    } else {
      KYLogPrintf(kNetComTag,
                  "CaUpdateConnect::OnResource : the type[%s] is not used in this class",
                  server.server_type_.c_str());
      ReQuery(kAllFiles);
    }
  }

  // A file that the server does not offer must not keep this update running for ever.
  const CKYGuard guard(mutex_);
  started_ &= ~unlisted;
}

void CaUpdateConnect::StartDownLoad(int type, const std::string& url) {
  KYLogPrintf(kNetComTag, "CaUpdateConnect::OnResource : url:%s", url.c_str());
  timers_.at(type).Cancel();
  const std::string path = ReadSetting(FileOf(type).path);
  if (!url.empty() && path.empty()) {
    KYLogPrintf(kNetComTag, "CaUpdateConnect::StartDownLoad :outputFilename isEmpty %d", type);
    OnDownloadOk(type);
  } else if (url.empty() || downloaders_.at(type)->Start(url, type, path) != 0) {
    ReQuery(type);
  }
}

void CaUpdateConnect::ReQuery(int type) {
  const uint32_t delay = DrawReQueryDelay("CaUpdateConnect", re_min_time_, re_max_time_);
  KYLogPrintf(kAppClientTag, "CaUpdateConnect::OnResource : resend_time =========> %u", delay);
  if (const auto timer = timers_.find(type); timer != timers_.end()) {
    timer->second.After(delay, WeakCall(this, &CaUpdateConnect::OnQuery, type));
  }
}

void CaUpdateConnect::OnDownloadOk(int file_type) {
  if (!IsFile(file_type)) return;
  const CKYGuard guard(mutex_);
  started_ &= ~MaskOf(file_type);
  done_ |= MaskOf(file_type);
}

void CaUpdateConnect::OnDownloadFail(int file_type) { ReQuery(file_type); }

}  // namespace zolcloud
