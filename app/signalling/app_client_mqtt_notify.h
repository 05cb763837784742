#pragma once

#include <cstdint>

namespace zolcloud {

class CNETCOMBuffer;

// What an AppClientMqtt reports, on the base loop, naming the link by its MQTT port id.
class AppClientMqttNotify {
 public:
  // The codes of OnFail. A broker's refusal comes as its own code, 1 to 5.
  static constexpr int32_t kLinkFailed = -1;
  static constexpr int32_t kTlsFailed = -2;
  static constexpr int32_t kBadCredentials = 4;

  virtual ~AppClientMqttNotify() = default;
  virtual void OnOk(uint32_t /*port_id*/) {}
  // The buffer holds the topic, with the payload chained to it.
  virtual void OnMessage(uint32_t /*port_id*/, CNETCOMBuffer* /*message*/) {}
  virtual void OnFail(uint32_t /*port_id*/, int32_t /*code*/) {}
};

}  // namespace zolcloud
