#include "context/zols_config_json.h"

namespace zolcloud {
namespace {

void ReadTransportParams(const JsonObject& object, TransportParams& params) {
  ReadKcpParam(object, KcpTuning::kCustomModeOnly, params.kcp_param);
  object.Read("forceTrans", params.force_trans);
}

}  // namespace

void ReadKcpParam(const JsonObject& parent, KcpTuning tuning, KcpParam& param) {
  const JsonObject object = parent.Object("kcpParam");

  std::string mode;
  object.Read("mode", mode);
  // Documents and devices write this mode as "nomal", though devices expect "normal" from us.
  if (mode == "nomal") param.mode = KcpParam::kNormal;
  if (mode == "fast") param.mode = KcpParam::kFast;
  if (mode == "custom") param.mode = KcpParam::kCustom;

  if (tuning == KcpTuning::kEveryMode || param.mode == KcpParam::kCustom) {
    object.Read("sndwnd", param.sndwnd);
    object.Read("rcvwnd", param.rcvwnd);
    object.Read("nodelay", param.nodelay);
    object.Read("interval", param.interval);
    object.Read("resend", param.resend);
    object.Read("nc", param.nc);
    object.Read("rto", param.rto);
    object.Read("fastresend", param.fastresend);
  }
  object.Read("mtu", param.mtu);
}

void ZolsConfigJson::Parse(std::string_view text) {
  const JsonObject p2p = JsonObject::Parse(text).Object("p2p");
  for (const JsonObject& device : p2p.ObjectList("devices")) {
    std::string device_id;
    device.Read("devId", device_id);
    TransportParams entry;
    ReadTransportParams(device, entry);
    devices_.emplace(device_id, entry);
  }
  ReadTransportParams(p2p, defaults_);
}

TransportParams ZolsConfigJson::ForDevice(const std::string& device_id) const {
  TransportParams params = defaults_;
  if (const auto found = devices_.find(device_id); found != devices_.end()) {
    const TransportParams& entry = found->second;
    params.kcp_param = entry.kcp_param;
    if (entry.force_trans != TransportParams::kNotSet) params.force_trans = entry.force_trans;
  }
  if (params.force_trans == TransportParams::kNotSet) params.force_trans = 0;
  return params;
}

}  // namespace zolcloud
