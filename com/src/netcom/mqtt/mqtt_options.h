#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace zolcloud {

struct MqttWill {
  std::string topic;
  std::string message;
};

struct MqttTlsOptions {
  uint32_t ssl_mask = 0;  // the TLS mode; the client bit is added
  std::string ca_pathname;
  std::string cert_pathname;
  std::string key_pathname;
};

// What the starter of an MQTT session decides itself. The URL often comes from a server and has no
// escaping, so these values travel beside it: each one that is set reaches the session unchanged,
// and the URL's options for it are not read.
struct MqttOptions {
  std::optional<std::string> client_id;  // "clientid"
  std::optional<std::string> src_id;     // "srcid"
  std::optional<std::string> password;   // "pripasswd"
  std::optional<MqttWill> will;          // "willflag", "willtopic", "willmsg"
  std::optional<MqttTlsOptions> tls;  // "sslmask", "ca_pathname", "cert_pathname", "key_pathname"
  // The file of key material for encrypted credentials. No URL can name it.
  std::string credential_key_pathname;
};

}  // namespace zolcloud
