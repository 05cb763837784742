// A broker's URL as the entrance server gives it, followed to the CONNECT packet.

#include "harness.h"
#include "netcom/mqtt/mqtt_codec.h"
#include "netcom/mqtt/mqtt_settings.h"

namespace zolcloud {
namespace {

void CheckConnect(const MqttSettings& settings) {
  MqttClientContext context;
  MqttClientInit(context, settings.client_id.c_str(), settings.will.has_value());
  context.user_name = settings.user_name;
  context.password = settings.password;
  const MqttWill will = settings.will.value_or(MqttWill{});
  const auto packet = MakeCounted<CZOLDataBuffer>(0);
  if (MqttEncodeConnect(context, will.topic.c_str(), will.message.c_str(), packet.get()) == 0) {
    FUZZ_CHECK(MqttPacketLength(packet->Readable()) == packet->Readable().size());
  }
}

}  // namespace

void fuzz::Run(ByteView input) {
  MqttOptions own;
  own.credential_key_pathname = FUZZ_DATA_DIR "/key_material";
  if (const auto settings = ReadMqttSettings(input.AsText(), own)) {
    // The host is logged, so the query with its credentials must not get into it.
    FUZZ_CHECK(settings->url.host.find_first_of("/?") == std::string::npos);
    CheckConnect(*settings);
  }

  // No URL overrides what the starter has decided.
  own.client_id = "ours";
  own.password = "secret";
  own.tls = MqttTlsOptions{3, "ca", "", ""};
  if (const auto settings = ReadMqttSettings(input.AsText(), own)) {
    FUZZ_CHECK(settings->client_id == "ours" && settings->password == "secret");
    FUZZ_CHECK(settings->tls.ssl_mask == 3 && settings->tls.ca_pathname == "ca");
    FUZZ_CHECK(settings->tls.cert_pathname.empty() && settings->tls.key_pathname.empty());
  }
}

}  // namespace zolcloud
