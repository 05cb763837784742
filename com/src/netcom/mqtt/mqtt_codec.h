#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "netcom/data_buffer.h"
#include "toolkit/bytes.h"

// The packets of MQTT 3.1 that a client at QoS 0 writes and reads.
namespace zolcloud {

// The high nibble of a packet's first byte.
enum class MqttPacketType : uint8_t {
  kConnect = 0x10,
  kConnAck = 0x20,
  kPublish = 0x30,
  kSubscribe = 0x80,
  kSubAck = 0x90,
  kPingReq = 0xC0,
  kPingResp = 0xD0,
};

// What the encoders need to know of one session.
struct MqttClientContext {
  std::function<int(ByteView packet)> send;  // returns the number of bytes that it accepted
  std::string client_id;
  std::string user_name;
  std::string password;
  bool will_flag = false;
  bool clean_session = true;
  uint16_t packet_id = 1;  // of the next SUBSCRIBE; never 0, which the protocol forbids
  bool packet_id_wrapped = false;
  uint16_t keepalive = 0;  // seconds

  bool HasUsedPacketId(uint16_t id) const {
    return id != 0 && (id < packet_id || packet_id_wrapped);
  }
};

// Starts the context afresh, all but its send function. A null client id gives "zolmqtt".
void MqttClientInit(MqttClientContext& context, const char* client_id, uint8_t will_flag);

// Each appends one packet and returns 0, or returns -1 and appends nothing when a text is too long
// for its length field or there is no memory.

// The will is sent when the context asks for one and its topic is not null.
int MqttEncodeConnect(const MqttClientContext& context, const char* will_topic,
                      const char* will_message, CZOLDataBuffer* out);
int MqttEncodePublish(std::string_view topic, std::string_view payload, CZOLDataBuffer* out);
// Uses up the context's packet id.
int MqttEncodeSubscribe(MqttClientContext& context, const std::vector<std::string_view>& filters,
                        CZOLDataBuffer* out);
int MqttEncodePingReq(CZOLDataBuffer* out);

// Hands one PUBLISH to the context's send function. 1 when that took all of it, else -1.
int MqttSendPublish(const MqttClientContext& context, std::string_view topic,
                    std::string_view payload);

// The length of a packet whose length field runs into a fifth byte. Nobody buffers that much, so
// the connection ends.
constexpr uint32_t kMqttInvalidPacketLength = UINT32_MAX;

// The whole length of the packet at the start of the received bytes; empty until its fixed header
// has arrived.
std::optional<uint32_t> MqttPacketLength(ByteView received);

// What we read of a received packet. The views point into it.
struct MqttPacket {
  MqttPacketType type;
  uint8_t return_code = 0;  // CONNACK
  uint16_t packet_id = 0;   // SUBACK
  ByteView topic = {};      // PUBLISH
  ByteView payload = {};    // PUBLISH
};

// Takes exactly one packet, of any type. Empty when its fields run past its end.
std::optional<MqttPacket> MqttDecodePacket(ByteView bytes);

}  // namespace zolcloud
