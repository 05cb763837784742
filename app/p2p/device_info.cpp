#include "p2p/device_info.h"

namespace zolcloud {

using zolbase::CKYGuard;

void DeviceInfo::SetState(uint32_t bit, bool on) {
  if (on) {
    state_ |= bit;
  } else {
    state_ &= ~bit;
  }
}

std::string DeviceInfo::type() const {
  CKYGuard guard(mutex_);
  return type_;
}

void DeviceInfo::set_type(const std::string& type) {
  CKYGuard guard(mutex_);
  type_ = type;
}

uint32_t DeviceInfo::AddUserKey(const std::string& key) {
  CKYGuard guard(mutex_);
  return user_keys_[key];
}

int DeviceInfo::DelUserKey(const std::string& key) {
  CKYGuard guard(mutex_);
  user_keys_.erase(key);
  return 0;
}

bool DeviceInfo::HasUserKeys() const {
  CKYGuard guard(mutex_);
  return !user_keys_.empty();
}

}  // namespace zolcloud
