#pragma once

#include <map>
#include <optional>
#include <string>

#include "support/certificates.h"
#include "support/child_process.h"
#include "support/reserved_port.h"
#include "support/temp_dir.h"

namespace support {

struct BrokerOptions {
  // Passwords by user name. With none, anybody may connect.
  std::map<std::string, std::string> users = {};
  std::optional<Identity> tls = std::nullopt;  // also listens on tls_port(), as this identity
  std::string client_ca = {};  // there it demands a client certificate of this authority
};

// A Mosquitto broker on 127.0.0.1, ready when the constructor returns. Its ports stay the same for
// the life of this object, and refuse connects while it is stopped. One thread at a time.
class Mosquitto {
 public:
  explicit Mosquitto(BrokerOptions options = {});

  uint16_t port() const { return plain_.port(); }
  uint16_t tls_port() const { return tls_.port(); }

  // Kills the broker, as a crash would: no will is published.
  void Stop() { process_.reset(); }
  // Starts it afresh, running or not. Throws when it does not come up.
  void Restart();
  void Restart(BrokerOptions options);

  // The running broker's log, which names every packet.
  std::string Log() const { return process_ ? process_->Output() : ""; }

 private:
  std::string WritePasswords() const;
  std::string WriteConfiguration() const;

  BrokerOptions options_;
  TempDir dir_;
  ReservedPort plain_;
  ReservedPort tls_;
  std::optional<ChildProcess> process_;
};

}  // namespace support
