#pragma once

#include <array>
#include <boost/enable_shared_from_this.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>
#include <cstdint>
#include <vector>

#include "signalling/app_client_tls_ca.h"
#include "signalling/server_resource.h"
#include "signalling/timer_slot.h"

namespace zolcloud {

// Keeps the client's three certificate files up to date: asks the entrance server where they are,
// downloads them, and tries each again until it has succeeded. Owned by a shared pointer, and
// stopped before it is dropped. Any thread may start and stop it; the work runs on the base loop.
class CaUpdateConnect : public boost::enable_shared_from_this<CaUpdateConnect>,
                        public AppClientTlsCaNotify {
 public:
  explicit CaUpdateConnect(const boost::shared_ptr<ServerResourceInfo>& holder);

  // Begins an update, unless a file is still being fetched for the first time. Returns 0.
  int StartCaUpdate();
  // Ends a running update; a later one starts afresh. Returns 0.
  int Stop();

  void OnDownloadOk(int file_type) override;
  void OnDownloadFail(int file_type) override;
};

}  // namespace zolcloud
