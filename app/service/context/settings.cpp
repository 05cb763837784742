#include "context/settings.h"

#include <cstdlib>

#include "context/app_client_context.h"

namespace zolcloud {

std::string ReadSetting(Setting setting, std::string_view fallback) {
  std::string value(fallback);
  AppClientContext::Instance().Config().GetValue(setting.section, setting.key, value);
  return value;
}

int ReadNumberSetting(Setting setting, int fallback) {
  return std::atoi(ReadSetting(setting, std::to_string(fallback)).c_str());
}

void WriteSetting(Setting setting, const std::string& value) {
  AppClientContext::Instance().Config().SetValue(setting.section, setting.key, value, false);
}

}  // namespace zolcloud
