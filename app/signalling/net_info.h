#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/lookup.h"
#include "signalling/requ_msg.h"

namespace zolcloud {

// The report of our network situation to the signalling server.
class RequMsgUpdateNetInfo : public RequMsg {
 public:
  RequMsgUpdateNetInfo() : RequMsg("update-netinfo") {}

  int32_t net_type = 0;
  int32_t net_sub_type = 0;
  std::string pub_ip;
  uint16_t pub_udp_port = 0;
  uint16_t pub_tcp_port = 0;  // left out when 0
  std::vector<std::string> loc_ip;
  uint16_t loc_udp_port = 0;
  std::vector<std::string> dest_ip;  // these two are left out when empty
  std::vector<uint16_t> dest_port;

 private:
  void WriteContent(JsonWriter& writer) const override;
};

// The addresses to report as ours: the first four, and loopback only when there is nothing else.
std::vector<std::string> ChooseLocalIps(const std::vector<platform::InterfaceAddress>& interfaces);

}  // namespace zolcloud
