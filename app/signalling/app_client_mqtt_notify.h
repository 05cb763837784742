#pragma once

#include <cstdint>

namespace zolcloud {

class CNETCOMBuffer;

// What an AppClientMqtt reports, on the base loop, naming the link by its MQTT port id.
class AppClientMqttNotify {
 public:
  virtual ~AppClientMqttNotify() = default;
  virtual void OnOk(uint32_t /*port_id*/) {}
  // The buffer holds the topic, with the payload chained to it.
  virtual void OnMessage(uint32_t /*port_id*/, CNETCOMBuffer* /*message*/) {}
  // -1 for a failed or lost connection, -2 for TLS, 1 to 5 for the broker's refusal.
  virtual void OnFail(uint32_t /*port_id*/, int32_t /*code*/) {}
};

}  // namespace zolcloud
