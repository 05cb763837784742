#pragma once

#include <boost/enable_shared_from_this.hpp>
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_set>
#include <vector>

#include "netcom/net_com_session.h"
#include "signalling/timer_slot.h"

namespace zolcloud {

// Races TCP connects to a server's addresses. It reports the first three that answer, fastest
// first, and then the empty text, after 10 s at the latest. Owned by a shared pointer; dropping it
// ends the race in silence. Base loop only.
class BestIpTask : public ZolNetComListener, public boost::enable_shared_from_this<BestIpTask> {
 public:
  using Report = std::function<void(const std::string& address)>;

  explicit BestIpTask(Report report);
  ~BestIpTask() override;

  // Once. Nothing is reported inside the call.
  void Start(const std::vector<std::string>& addresses, uint16_t port, const std::string& host);

  void OnResult(IZolNetComSession* session, int result) override;

 private:
  void CloseSession(uint32_t port_id);
  void OnTimeOut();
  void CloseAll();

  const Report report_;
  size_t wanted_ = 3;                    // how many more addresses are reported
  std::unordered_set<uint32_t> probes_;  // by port id
  TimerSlot timer_;
};

}  // namespace zolcloud
