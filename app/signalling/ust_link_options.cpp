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

bool Exists(const std::string& path) {
  std::error_code ignored;
  return std::filesystem::exists(path, ignored);
}

// The link carries the password, so the server is verified unless the host says otherwise.
MqttTlsOptions TlsOptions(const std::string& server_type) {
  constexpr uint32_t kVerifying = kTlsClient | kTlsVerify;
  const TlsFiles files = ReadTlsFiles();
  const bool mutual = server_type == kSecureUstServerType;

  if (ReadTlsMode() == kTlsClient) {
    // Though we do not check the server, it still checks us.
    if (mutual && Exists(files.certificate) && Exists(files.key)) {
      return {kTlsClient | kTlsCertificateAlone, "", files.certificate, files.key};
    }
    return {kTlsClient, "", "", ""};
  }
  if (mutual) return {kVerifying, files.ca, files.certificate, files.key};
  if (Exists(files.ca)) return {kVerifying | kTlsCaAlone, files.ca, "", ""};
  return {kVerifying, "", "", ""};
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
