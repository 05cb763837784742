#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <string>

#include "toolkit/kymutex.h"

namespace zolcloud {

// What the signalling server has told us about one device. Any thread.
class DeviceInfo {
 public:
  // The bits of the state.
  static constexpr uint32_t kOnline = 1;  // some user has it registered
  static constexpr uint32_t kAsleep = 2;  // it waits on the wake-up server

  uint32_t state() const { return state_; }
  void SetState(uint32_t bit, bool on);

  std::string type() const;
  void set_type(const std::string& type);

  // The users that have the device registered. Both return 0.
  uint32_t AddUserKey(const std::string& key);
  int DelUserKey(const std::string& key);
  bool HasUserKeys() const;

 private:
  std::atomic<uint32_t> state_{0};
  mutable zolbase::CKYMutex mutex_;  // guards the rest; a leaf
  std::string type_;
  std::map<std::string, uint32_t> user_keys_;
};

}  // namespace zolcloud
