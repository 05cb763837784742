#pragma once

#include "signalling/resp_msg.h"

namespace zolcloud {

// Receives the messages about devices: "p2pconnect", "device-state" and "sub-device-state".
class P2PListener {
 public:
  virtual ~P2PListener() = default;
  // Called on the base loop, under no lock. The listener may take the content out of the packet.
  virtual void OnResp(RespMsgPacket&) {}
};

}  // namespace zolcloud
