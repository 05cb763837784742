#include "context/settings.h"

#include "context/app_client_context.h"
#include "toolkit/text.h"

namespace zolcloud {

std::string ReadSetting(Setting setting, std::string_view fallback) {
  std::string value(fallback);
  AppClientContext::Instance().Config().GetValue(setting.section, setting.key, value);
  return value;
}

int ReadNumberSetting(Setting setting, int fallback) {
  return zolbase::LeadingNumber<int>(ReadSetting(setting, std::to_string(fallback))).value_or(0);
}

void WriteSetting(Setting setting, const std::string& value) {
  AppClientContext::Instance().Discovered().Write(setting, value);
}

TlsFiles ReadTlsFiles(const std::string& default_folder) {
  return {ReadSetting(setting::kCaPathName, default_folder + "/ca.pem"),
          ReadSetting(setting::kCertPathName, default_folder + "/client.pem"),
          ReadSetting(setting::kKeyPathName, default_folder + "/client.key")};
}

uint32_t ReadTlsMode() {
  // We are always the client. Only 1 turns verification off; any other value, which would
  // otherwise drop the client bit or the verifying one, keeps it on.
  constexpr uint32_t kVerifying = kTlsClient | kTlsVerify;
  return ReadNumberSetting(setting::kCertsMode, kVerifying) == kTlsClient ? kTlsClient : kVerifying;
}

}  // namespace zolcloud
