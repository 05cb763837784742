#include "context/discovered_settings.h"

#include <tuple>

namespace zolcloud {

using zolbase::CKYGuard;

EntranceQuery EntranceQuery::To(std::string server_url) {
  return {std::move(server_url), ReadSetting(setting::kClientId), ReadSetting(setting::kOem),
          ReadSetting(setting::kPublicIp)};
}

bool EntranceQuery::operator==(const EntranceQuery& other) const {
  return std::tie(server_url, client_id, oem, public_ip) ==
         std::tie(other.server_url, other.client_id, other.oem, other.public_ip);
}

void DiscoveredSettings::Write(Setting setting, const std::string& value) {
  const CKYGuard guard(mutex_);
  store_.SetValue(setting.section, setting.key, value, false);
  answers_.erase({setting.section, setting.key});
}

void DiscoveredSettings::WriteAnswer(Setting setting, const std::string& value,
                                     const EntranceQuery& query) {
  const CKYGuard guard(mutex_);
  store_.SetValue(setting.section, setting.key, value, false);
  answers_[{setting.section, setting.key}] = {value, query};
}

void DiscoveredSettings::ForgetAnswersToOthersThan(const EntranceQuery& query) {
  const CKYGuard guard(mutex_);
  for (auto answer = answers_.begin(); answer != answers_.end();) {
    if (answer->second.query == query) {
      ++answer;
      continue;
    }
    const auto& [section, key] = answer->first;
    // A value that someone else has stored since is not ours to take away.
    std::string stored;
    if (store_.GetValue(section, key, stored) == 0 && stored == answer->second.value) {
      store_.RemoveValue(section, key, false);
    }
    answer = answers_.erase(answer);
  }
}

}  // namespace zolcloud
