#include "p2p/p2p_requests.h"

namespace zolcloud {
namespace {

const char* ModeName(int32_t mode) {
  switch (mode) {
    case KcpParam::kNormal:
      return "normal";  // devices write this mode as "nomal", and expect "normal" from us
    case KcpParam::kFast:
      return "fast";
    case KcpParam::kCustom:
      return "custom";
  }
  return nullptr;
}

void WriteKcpParam(JsonWriter& writer, const KcpParam& param) {
  const char* const mode = ModeName(param.mode);
  if (!mode) return;
  writer.Object("kcpParam", [&] {
    writer.Text("mode", mode);
    if (param.mode == KcpParam::kCustom) {
      writer.Integer("sndwnd", param.sndwnd);
      writer.Integer("rcvwnd", param.rcvwnd);
      writer.Integer("nodelay", param.nodelay);
      writer.Integer("interval", param.interval);
      writer.Integer("resend", param.resend);
      writer.Integer("nc", param.nc);
      writer.Integer("rto", param.rto);
      writer.Integer("fastresend", param.fastresend);
    }
    if (param.mtu > 0) writer.Integer("mtu", param.mtu);
  });
}

}  // namespace

void RequMsgP2PConnect::WriteContent(JsonWriter& writer) const {
  writer.Object("content", [&] {
    writer.Text("devid", content.devid);
    writer.Text("session-flag", content.session_flag);
    writer.Integer("requ-session-id", content.requ_session_id);
    writer.Integer("force-trans", content.force_trans);
    writer.OptionalText("devType", content.dev_type);
    writer.OptionalText("devSubState", content.dev_sub_state);
    WriteKcpParam(writer, content.kcp_param);
    writer.Object("devTrans", [&] { writer.Integer("monChn", content.mon_chn); });
  });
}

void RequMsgSubDeviceState::WriteContent(JsonWriter& writer) const {
  writer.Object("content", [&] { writer.TextList("devid", device_ids); });
}

}  // namespace zolcloud
