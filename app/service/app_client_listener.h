#pragma once

#include <cstdint>
#include <string>

namespace zolcloud {

// Hears the changes of device states, on the base loop. It passes none on: a host reads a state
// when it wants it.
class AppClientListener {
 public:
  virtual ~AppClientListener() = default;
  virtual void OnDeviceState(const std::string& /*device_id*/, uint32_t /*state*/) {}
};

}  // namespace zolcloud
