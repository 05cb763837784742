#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "context/json.h"
#include "udp/kcp_param.h"

namespace zolcloud {

// How the link to a device is tuned.
struct TransportParams {
  static constexpr int32_t kNotSet = -1;

  KcpParam kcp_param;
  // 0 lets the path tests try the LAN and direct paths too; any other value allows only the relay.
  int32_t force_trans = kNotSet;
};

// The default transport parameters and those of single devices, filled from "p2p" documents.
// Any thread may read, but not during a Parse.
class ZolsConfigJson : public IRespMsg {
 public:
  // Adds the document's devices, keeping earlier entries of the same id, and takes its defaults.
  void Parse(std::string_view text) override;

  // What applies to a device: its own entry where that is set, else the defaults. Never kNotSet.
  TransportParams ForDevice(const std::string& device_id) const;

  const TransportParams& defaults() const { return defaults_; }
  const std::map<std::string, TransportParams>& devices() const { return devices_; }

 private:
  std::map<std::string, TransportParams> devices_;
  TransportParams defaults_;
};

// A document's windows and timings count in custom mode only; a device's answer has them read
// whatever its mode.
enum class KcpTuning { kCustomModeOnly, kEveryMode };

// Reads the "kcpParam" member of `parent`. What it lacks keeps its value in `param`.
void ReadKcpParam(const JsonObject& parent, KcpTuning tuning, KcpParam& param);

}  // namespace zolcloud
