#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "support/child_process.h"
#include "support/reserved_port.h"
#include "support/temp_dir.h"

namespace bench {

// `ssh -L` from one loopback port to another, through an sshd of its own that knows one fresh key
// and allows nothing but this forwarding. The sshd is the one under the folder that the variable
// SSHD_PREFIX names, or else under /usr. Throws when the tunnel does not come up.
class SshTunnel {
 public:
  explicit SshTunnel(uint16_t target_port);

  uint16_t port() const { return local_.port(); }

 private:
  void AwaitListening(const support::ChildProcess& program, uint16_t port) const;
  void MakeKey(const std::string& name) const;
  void StartServer(const std::string& target);
  void StartClient(const std::string& target);

  const support::TempDir dir_;
  const support::ReservedPort local_;
  const support::ReservedPort server_port_;
  std::optional<support::ChildProcess> server_;
  std::optional<support::ChildProcess> client_;
};

}  // namespace bench
