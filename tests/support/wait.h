#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

namespace support {

// Long enough for a loaded machine under a sanitizer; only a failing test waits that long.
constexpr std::chrono::seconds kPatience{30};
constexpr uint32_t kPatienceMs = std::chrono::milliseconds(kPatience).count();

// Polls until the condition holds. False when it still does not after the limit.
[[nodiscard]] bool WaitUntil(const std::function<bool()>& condition,
                             std::chrono::milliseconds limit = kPatience);

}  // namespace support
