#pragma once

#include <boost/enable_shared_from_this.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>
#include <cstdint>
#include <map>

#include "signalling/app_client_tls_ca.h"
#include "signalling/server_resource.h"
#include "signalling/timer_slot.h"
#include "toolkit/kymutex.h"

namespace zolcloud {

// Keeps the client's three certificate files up to date: asks the entrance server where they are,
// downloads them, and tries each again until it has succeeded. Owned by a shared pointer, and
// stopped before it is dropped. Any thread may start and stop it; the work runs on the base loop.
class CaUpdateConnect : public boost::enable_shared_from_this<CaUpdateConnect>,
                        public AppClientTlsCaNotify {
 public:
  // A file's type is its bit in a server mask.
  enum FileType { kCer = 23, kBks = 24, kDer = 25, kAllFiles = 26 };

  explicit CaUpdateConnect(const boost::shared_ptr<ServerResourceInfo>& holder);

  // Begins an update, unless a file is still being fetched for the first time. Returns 0.
  int StartCaUpdate();
  // Ends a running update; a later one starts afresh. Returns 0.
  int Stop();

  void OnDownloadOk(int file_type) override;
  void OnDownloadFail(int file_type) override;

 private:
  void OnQuery(int type);
  void OnResource(uint32_t run, int asked, uint32_t code, const SrvResourceInfo& info);
  void StartDownLoad(int type, const std::string& url);
  void ReQuery(int type);
  void StopInLoop();

  const boost::weak_ptr<ServerResourceInfo> holder_;
  IEventLoop& loop_;

  zolbase::CKYMutex mutex_;  // guards the next two; only the loop's queue is called under it
  uint32_t started_ = 0;     // server masks
  uint32_t done_ = 0;

  // The loop's own.
  std::map<int, TimerSlot> timers_;  // by type, kAllFiles included
  std::map<int, boost::shared_ptr<AppClientTlsCa>> downloaders_;
  uint32_t run_ = 0;  // counts the stops, to tell the replies that were asked for before one
  uint32_t re_max_time_ = 0;
  uint32_t re_min_time_ = 0;
};

}  // namespace zolcloud
