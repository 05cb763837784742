#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "support/child_process.h"
#include "traffic.h"

namespace bench {

struct RigOptions {
  int device_type;
  int devices = 1;
  int loss_percent = 0;  // of the datagrams, in each direction
  int delay_ms = 0;      // added to a round trip
};

// A fresh site and a fresh host, each in its own process, with a port mapped for every device.
// The library's log goes to a temporary file. Throws when something does not come up.
class Rig {
 public:
  explicit Rig(const RigOptions& options);

  uint16_t port(int device = 0) const { return ports_.at(device); }
  // The traffic server's own port, which passes by the library.
  uint16_t server_port() const { return server_port_; }
  const std::vector<double>& add_port_seconds() const { return add_port_seconds_; }

  // Of the host's process so far: user and system time of all threads, and peak resident bytes.
  Seconds HostCpu() const;
  double HostMemory() const;

 private:
  struct Site : support::ChildProcess {
    using ChildProcess::ChildProcess;
    ~Site();
  };

  Site site_;
  std::optional<support::ChildProcess> host_;
  uint16_t server_port_ = 0;
  std::vector<uint16_t> ports_;
  std::vector<double> add_port_seconds_;
};

}  // namespace bench
