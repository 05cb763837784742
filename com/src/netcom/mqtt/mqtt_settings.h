#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "netcom/mqtt/mqtt_options.h"

namespace zolcloud {

// mqtt[s]://host[:port]/path[/default topic]?query
struct MqttUrl {
  bool tls = false;
  std::string host;
  uint16_t port = 0;
  std::string default_topic;
  std::string query;

  // Servers rely on this loose rule: the key is found anywhere in the query, as a piece of text,
  // and the value runs from the next '=' to the next '&'. Empty when the key is absent.
  std::string Option(std::string_view key) const;
};

std::optional<MqttUrl> MqttParseUrl(std::string_view text);

// Everything that configures one session.
struct MqttSettings {
  MqttUrl url;
  std::string client_id;
  std::string user_name;  // in the clear, like the password
  std::string password;
  std::optional<MqttWill> will;
  MqttTlsOptions tls;

  // Sent right behind the CONNECT, when the first of each pair is not empty.
  std::string sub_topic;
  std::string sub_topic2;
  std::string pub_topic;
  std::string pub_message;
};

// Joins the URL's options and the starter's own, and decrypts the credentials where the URL asks
// for it. Empty, with the reason logged, for a bad URL or credentials that cannot be decrypted.
std::optional<MqttSettings> ReadMqttSettings(std::string_view url, const MqttOptions& own);

}  // namespace zolcloud
