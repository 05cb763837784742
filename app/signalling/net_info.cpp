#include "signalling/net_info.h"

#include <algorithm>

namespace zolcloud {

void RequMsgUpdateNetInfo::WriteContent(JsonWriter& writer) const {
  writer.Object("content", [&] {
    writer.Integer("nettype", net_type);
    writer.Integer("netsubtype", net_sub_type);
    writer.Text("pub-ip", pub_ip);
    writer.Integer("pub-udpport", pub_udp_port);
    if (pub_tcp_port != 0) writer.Integer("pub-tcpport", pub_tcp_port);
    writer.TextList("loc-ip", loc_ip);
    writer.Integer("loc-udp-port", loc_udp_port);
    if (!dest_ip.empty()) writer.TextList("dest-ip", dest_ip);
    if (!dest_port.empty()) writer.PortList("dest-port", dest_port);
  });
}

std::vector<std::string> ChooseLocalIps(const std::vector<platform::InterfaceAddress>& interfaces) {
  constexpr size_t kMaxLocalIps = 4;
  const bool only_loopback = std::all_of(interfaces.begin(), interfaces.end(),
                                         [](const auto& entry) { return entry.loopback; });
  std::vector<std::string> ips;
  for (const auto& entry : interfaces) {
    if (entry.loopback == only_loopback && ips.size() < kMaxLocalIps) {
      ips.push_back(entry.address.Host());
    }
  }
  return ips;
}

}  // namespace zolcloud
