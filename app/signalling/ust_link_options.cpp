#include "signalling/ust_link_options.h"

#include <filesystem>
#include <system_error>

#include "context/settings.h"
#include "netcom/tls_settings.h"
#include "signalling/app_client_ust.h"

namespace zolcloud {
namespace {

std::string WillMessage(const std::string& token) {
  RequMsgUnRegister request;
  AppClientUst::FillUnRegister(request.header);
  request.header.userdata = token;
  std::string text;
  request.ToString(text);
  return text;
}

// The link carries the password, so the server is verified unless the host says otherwise.
MqttTlsOptions TlsOptions(const std::string& server_type) {
  constexpr uint32_t kVerifying = kTlsClient | kTlsVerify;
  MqttTlsOptions tls;
  if (ReadNumberSetting(setting::kCertsMode, kVerifying) == kTlsClient) {
    tls.ssl_mask = kTlsClient;
    return tls;
  }

  tls.ssl_mask = kVerifying;
  const std::string ca = ReadSetting(setting::kCaPathName, kDefaultCaPath);
  std::error_code ignored;
  if (server_type == kSecureUstServerType) {
    tls.ca_pathname = ca;
    tls.cert_pathname = ReadSetting(setting::kCertPathName, kDefaultCertPath);
    tls.key_pathname = ReadSetting(setting::kKeyPathName, kDefaultKeyPath);
  } else if (std::filesystem::exists(ca, ignored)) {
    tls.ssl_mask |= kTlsCaAlone;
    tls.ca_pathname = ca;
  }
  return tls;
}

}  // namespace

MqttOptions MakeUstLinkOptions(const std::string& token, const std::string& topic,
                               const std::string& server_type) {
  const std::string client_id = ReadSetting(setting::kClientId);
  MqttOptions options;
  options.client_id = "app_" + client_id + "_" + token + "_";
  options.src_id = client_id;
  if (std::string password = ReadSetting(setting::kMqttPassword); !password.empty()) {
    options.password = std::move(password);
  }
  options.will = MqttWill{topic, WillMessage(token)};
  options.tls = TlsOptions(server_type);
  options.credential_key_pathname = ReadSetting(setting::kCredentialKeyPathName);
  return options;
}

}  // namespace zolcloud
