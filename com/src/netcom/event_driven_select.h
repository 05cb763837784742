#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "netcom/event_driven.h"
#include "platform/readiness.h"

namespace zolcloud {

// The driver of every loop. An iteration reports the readers and then the writers, each in
// ascending port id, and withdraws a registration before it calls the handler.
class EventDrivenSelect : public IEventDriven {
 public:
  int Dispatch() override;
  // Under a port id that is registered already, an earlier reader stays and a writer is replaced.
  int SetEvents(const NetioEventPtr& event) override;
  int DelEvents(const NetioEventPtr& event) override;
  void Close() override;

 private:
  using InterestMap = std::map<uint32_t, NetioEventPtr>;  // by port id

  // A registration as the iteration found it.
  struct Watched {
    uint32_t port_id;
    NetioEventPtr event;
  };

  void Collect(InterestMap& interests, int wanted);
  void Report(const Watched& watched, const platform::PollEntry& entry);

  InterestMap readers_;
  InterestMap writers_;

  // The current iteration's, index for index; members only so that their memory is reused.
  std::vector<Watched> watched_;
  std::vector<platform::PollEntry> entries_;
  std::vector<NetioEventPtr> withdrawn_;  // held until the lock is released
};

}  // namespace zolcloud
