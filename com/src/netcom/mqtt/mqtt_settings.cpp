#include "netcom/mqtt/mqtt_settings.h"

#include <cstdint>

#include "netcom/mqtt/credential_cipher.h"
#include "platform/console.h"
#include "toolkit/kylog.h"
#include "toolkit/log_tags.h"
#include "toolkit/text.h"

namespace zolcloud {
namespace {

using zolbase::KYLogPrintf;

constexpr size_t npos = std::string_view::npos;
constexpr uint16_t kDefaultPort = 1883;  // with TLS too
constexpr char kCredentialFormat[] = "1.0.0";
constexpr size_t kMaxSrcId = 31;
constexpr size_t kMaxUserName = 511;
constexpr size_t kMaxPassword = 1023;

bool TakePrefix(std::string_view& text, std::string_view prefix) {
  if (text.substr(0, prefix.size()) != prefix) return false;
  text.remove_prefix(prefix.size());
  return true;
}

int Number(std::string_view text) { return zolbase::LeadingNumber<int>(text).value_or(0); }

bool DecryptCredentials(const MqttOptions& own, MqttSettings& settings) {
  const auto material = LoadKeyMaterial(own.credential_key_pathname);
  if (!material) return false;
  const std::string src_id = own.src_id.value_or(settings.url.Option("srcid"));
  const CipherKey key = BuildCredentialKey(*material, src_id.substr(0, kMaxSrcId));
  for (std::string* credential : {&settings.user_name, &settings.password}) {
    auto plain = DecryptCredential(*credential, key, material->iv);
    if (!plain) {
      KYLogPrintf(kNetComTag, "MqttSession::Init fail ================> credential err .");
      return false;
    }
    *credential = std::move(*plain);
  }
  return true;
}

bool ReadCredentials(const MqttOptions& own, MqttSettings& settings) {
  const MqttUrl& url = settings.url;
  const std::string private_password = own.password.value_or(url.Option("pripasswd"));
  const std::string format = url.Option("&sVer");
  settings.user_name = url.Option("username");
  settings.password = private_password.empty() ? url.Option("&password") : private_password;

  if (private_password.empty() && !format.empty()) {
    if (format != kCredentialFormat) {
      platform::WriteStandardOutput("Check failed,Parameter error!\n");
      return false;
    }
    if (!DecryptCredentials(own, settings)) return false;
  }
  settings.user_name = settings.user_name.substr(0, kMaxUserName);
  settings.password = settings.password.substr(0, kMaxPassword);
  return true;
}

std::optional<MqttWill> WillOf(const MqttUrl& url) {
  if (static_cast<uint8_t>(Number(url.Option("willflag"))) == 0) return std::nullopt;
  return MqttWill{url.Option("willtopic"), url.Option("willmsg")};
}

MqttTlsOptions TlsOptionsOf(const MqttUrl& url) {
  return {static_cast<uint32_t>(Number(url.Option("sslmask"))), url.Option("ca_pathname"),
          url.Option("cert_pathname"), url.Option("key_pathname")};
}

}  // namespace

std::string MqttUrl::Option(std::string_view key) const {
  const size_t equals = query.find('=', query.find(key));
  if (equals == npos) return {};
  return query.substr(equals + 1, query.find('&', equals) - equals - 1);
}

std::optional<MqttUrl> MqttParseUrl(std::string_view text) {
  MqttUrl url;
  url.tls = TakePrefix(text, "mqtts://");
  if (!url.tls && !TakePrefix(text, "mqtt://")) return std::nullopt;

  // A query that comes before any '/' must not pass for a host name: those are logged.
  const size_t slash = text.find('/');
  const size_t question_mark = text.find('?');
  if (question_mark == npos || question_mark < slash) return std::nullopt;

  const std::string_view authority = text.substr(0, slash);
  const size_t colon = authority.find(':');
  url.host = authority.substr(0, colon);
  url.port = kDefaultPort;
  if (colon != npos) {
    const auto port = zolbase::LeadingPort(authority.substr(colon + 1));
    if (!port) return std::nullopt;
    url.port = *port;
  }

  const std::string_view path = text.substr(slash + 1, question_mark - slash - 1);
  const size_t topic_slash = path.find('/');
  if (topic_slash != npos) url.default_topic = path.substr(topic_slash + 1);
  url.query = text.substr(question_mark + 1);

  if (url.tls) {
    KYLogPrintf(kNetComTag,
                "AddUrl::MqttParseUri2 ---> index %d, ip %s, index2 %d, port %d, topic_ %s\n",
                static_cast<int>(topic_slash), url.host.c_str(), static_cast<int>(path.size()),
                url.port, url.default_topic.c_str());
  } else {
    KYLogPrintf(kNetComTag, "AddUrl::MqttParseUri1 ---> index %ld, ip %s, index2 %ld\n",
                static_cast<long>(topic_slash), url.host.c_str(), static_cast<long>(path.size()));
  }
  return url;
}

std::optional<MqttSettings> ReadMqttSettings(std::string_view text, const MqttOptions& own) {
  const auto url = MqttParseUrl(text);
  if (!url) {
    KYLogPrintf(kNetComTag, "MqttSession::Init fail ================> url err .");
    return std::nullopt;
  }
  KYLogPrintf(kNetComTag, "MqttParseUrl ==> ip:port[%s:%d] ssl[%d], url_default_topic[%s]",
              url->host.c_str(), url->port, url->tls, url->default_topic.c_str());

  MqttSettings settings;
  settings.url = *url;
  settings.client_id = own.client_id.value_or(url->Option("clientid"));
  settings.will = own.will ? own.will : WillOf(*url);
  settings.tls = own.tls.value_or(TlsOptionsOf(*url));
  settings.sub_topic = url->Option("subtopic");
  settings.sub_topic2 = url->Option("subtopic2");
  settings.pub_topic = url->Option("pubtopic");
  settings.pub_message = url->Option("pubmsg");
  if (!ReadCredentials(own, settings)) return std::nullopt;
  return settings;
}

}  // namespace zolcloud
