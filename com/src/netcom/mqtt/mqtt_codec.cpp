#include "netcom/mqtt/mqtt_codec.h"

namespace zolcloud {
namespace {

constexpr char kDefaultClientId[] = "zolmqtt";
constexpr uint16_t kDefaultKeepalive = 300;
constexpr char kProtocolName[] = "MQIsdp";
constexpr uint8_t kProtocolLevel = 3;

// The first byte.
constexpr uint8_t kTypeMask = 0xF0;
constexpr uint8_t kQosMask = 0x06;
constexpr uint8_t kQos1 = 0x02;

// The remaining length: up to four digits of seven bits, the lowest first.
constexpr size_t kMaxLengthDigits = 4;
constexpr int kDigitBits = 7;
constexpr uint8_t kDigitMask = 0x7F;
constexpr uint8_t kMoreDigits = 0x80;

// The connect flags.
constexpr uint8_t kHasUserName = 0x80;
constexpr uint8_t kHasPassword = 0x40;
constexpr uint8_t kHasWillAtQos1 = 0x0C;
constexpr uint8_t kCleanSession = 0x02;

constexpr size_t kWordSize = 2;

// Collects what follows the fixed header, then puts that header in front.
class PacketWriter {
 public:
  explicit PacketWriter(MqttPacketType type, uint8_t flags = 0)
      : first_byte_(static_cast<uint8_t>(type) | flags) {}

  void Byte(uint8_t value) { rest_ += static_cast<char>(value); }
  void Word(uint16_t value) {
    Byte(static_cast<uint8_t>(value >> 8));
    Byte(static_cast<uint8_t>(value));
  }
  void Raw(std::string_view bytes) { rest_ += bytes; }
  void Text(std::string_view text) {
    too_long_ |= text.size() > UINT16_MAX;
    Word(static_cast<uint16_t>(text.size()));
    Raw(text);
  }

  int AppendTo(CZOLDataBuffer* out) const {
    if (too_long_ || rest_.size() >> (kDigitBits * kMaxLengthDigits) != 0) return -1;
    std::string packet(1, static_cast<char>(first_byte_));
    size_t length = rest_.size();
    for (; length > kDigitMask; length >>= kDigitBits) {
      packet += static_cast<char>((length & kDigitMask) | kMoreDigits);
    }
    packet += static_cast<char>(length);
    packet += rest_;
    return out->AppendData(packet.data(), static_cast<int32_t>(packet.size())) ? 0 : -1;
  }

 private:
  const uint8_t first_byte_;
  std::string rest_;
  bool too_long_ = false;
};

struct FixedHeader {
  size_t size;
  uint32_t packet_length;
};

std::optional<FixedHeader> ReadFixedHeader(ByteView bytes) {
  const ByteView digits = bytes.Sub(1, kMaxLengthDigits);
  uint32_t remaining = 0;
  for (uint32_t i = 0; i < digits.size(); ++i) {
    remaining |= static_cast<uint32_t>(digits[i] & kDigitMask) << (kDigitBits * i);
    const uint32_t size = 1 + i + 1;
    if (!(digits[i] & kMoreDigits)) return FixedHeader{size, size + remaining};
  }
  if (digits.size() < kMaxLengthDigits) return std::nullopt;
  return FixedHeader{1 + kMaxLengthDigits, kMqttInvalidPacketLength};
}

}  // namespace

void MqttClientInit(MqttClientContext& context, const char* client_id, uint8_t will_flag) {
  MqttClientContext fresh;
  fresh.send = std::move(context.send);
  fresh.client_id = client_id ? client_id : kDefaultClientId;
  fresh.will_flag = will_flag != 0;
  fresh.keepalive = kDefaultKeepalive;
  context = std::move(fresh);
}

int MqttEncodeConnect(const MqttClientContext& context, const char* will_topic,
                      const char* will_message, CZOLDataBuffer* out) {
  uint8_t flags = 0;
  if (!context.user_name.empty()) flags |= kHasUserName;
  if (!context.password.empty()) flags |= kHasPassword;
  if (context.will_flag && will_topic) flags |= kHasWillAtQos1;
  if (context.clean_session) flags |= kCleanSession;

  PacketWriter packet(MqttPacketType::kConnect);
  packet.Text(kProtocolName);
  packet.Byte(kProtocolLevel);
  packet.Byte(flags);
  packet.Word(context.keepalive);
  packet.Text(context.client_id);
  if (flags & kHasWillAtQos1) {
    packet.Text(will_topic);
    packet.Text(will_message ? will_message : "");
  }
  if (flags & kHasUserName) packet.Text(context.user_name);
  if (flags & kHasPassword) packet.Text(context.password);
  return packet.AppendTo(out);
}

int MqttEncodePublish(std::string_view topic, std::string_view payload, CZOLDataBuffer* out) {
  PacketWriter packet(MqttPacketType::kPublish);
  packet.Text(topic);
  packet.Raw(payload);
  return packet.AppendTo(out);
}

int MqttEncodeSubscribe(MqttClientContext& context, const std::vector<std::string_view>& filters,
                        CZOLDataBuffer* out) {
  PacketWriter packet(MqttPacketType::kSubscribe, kQos1);
  packet.Word(context.packet_id);
  for (const std::string_view filter : filters) {
    packet.Text(filter);
    packet.Byte(0);  // the QoS that we ask for
  }
  if (packet.AppendTo(out) != 0) return -1;
  if (++context.packet_id == 0) {
    context.packet_id = 1;
    context.packet_id_wrapped = true;
  }
  return 0;
}

int MqttEncodePingReq(CZOLDataBuffer* out) {
  return PacketWriter(MqttPacketType::kPingReq).AppendTo(out);
}

int MqttSendPublish(const MqttClientContext& context, std::string_view topic,
                    std::string_view payload) {
  const auto packet = MakeCounted<CZOLDataBuffer>(0);
  if (MqttEncodePublish(topic, payload, packet.get()) != 0) return -1;
  return context.send(packet->Readable()) >= packet->length() ? 1 : -1;
}

std::optional<uint32_t> MqttPacketLength(ByteView received) {
  const auto header = ReadFixedHeader(received);
  if (!header) return std::nullopt;
  return header->packet_length;
}

std::optional<MqttPacket> MqttDecodePacket(ByteView bytes) {
  const auto header = ReadFixedHeader(bytes);
  if (!header || header->packet_length != bytes.size()) return std::nullopt;
  const ByteView rest = bytes.Sub(header->size);

  MqttPacket packet{static_cast<MqttPacketType>(bytes[0] & kTypeMask)};
  switch (packet.type) {
    case MqttPacketType::kConnAck:
      if (rest.size() < kWordSize) return std::nullopt;
      packet.return_code = rest[1];
      break;
    case MqttPacketType::kSubAck:
      if (rest.size() < kWordSize) return std::nullopt;
      packet.packet_id = LoadBe16(rest.data());
      break;
    case MqttPacketType::kPublish: {
      if (rest.size() < kWordSize) return std::nullopt;
      const size_t topic_size = LoadBe16(rest.data());
      const size_t packet_id_size = (bytes[0] & kQosMask) ? kWordSize : 0;
      const size_t payload_offset = kWordSize + topic_size + packet_id_size;
      if (rest.size() < payload_offset) return std::nullopt;
      packet.topic = rest.Sub(kWordSize, topic_size);
      packet.payload = rest.Sub(payload_offset);
      break;
    }
    default:
      break;
  }
  return packet;
}

}  // namespace zolcloud
