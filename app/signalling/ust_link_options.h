#pragma once

#include <string>

#include "netcom/mqtt/mqtt_options.h"

namespace zolcloud {

// The server types that name a signalling server. The second demands a client certificate.
inline constexpr char kUstServerType[] = "p2papp";
inline constexpr char kSecureUstServerType[] = "sec-p2papp";

// Our side of one connection to the signalling server, from the settings: identity, password, will
// and TLS. They travel beside the URL, where nothing that the server wrote can reach them.
// `token` tells this connection from the client's others; `topic` is where requests go.
MqttOptions MakeUstLinkOptions(const std::string& token, const std::string& topic,
                               const std::string& server_type);

}  // namespace zolcloud
