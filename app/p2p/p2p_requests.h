#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "signalling/requ_msg.h"
#include "signalling/resp_msg.h"
#include "udp/kcp_param.h"

namespace zolcloud {

struct RequMsgContentP2PConnect {
  std::string devid;
  std::string session_flag;
  int32_t requ_session_id = 0;
  int32_t force_trans = 0;
  std::string dev_type;       // left out when empty
  std::string dev_sub_state;  // likewise
  KcpParam kcp_param;
  int32_t mon_chn = -1;
};

// Asks the server to bring a device into a session, and to tell both sides the addresses to try.
struct RequMsgP2PConnect : RequMsg {
  RequMsgP2PConnect() : RequMsg(kP2PConnectCommand) {}
  void WriteContent(JsonWriter& writer) const override;

  RequMsgContentP2PConnect content;
};

// Subscribes to the states of devices.
struct RequMsgSubDeviceState : RequMsg {
  RequMsgSubDeviceState() : RequMsg(kSubDeviceStateCommand) {}
  void WriteContent(JsonWriter& writer) const override;

  std::vector<std::string> device_ids;
};

}  // namespace zolcloud
