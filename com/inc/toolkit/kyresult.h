#pragma once

#include <cstdint>

namespace zolbase {

// The result codes that all toolkit operations share.
inline constexpr int32_t kOk = 0;
inline constexpr int32_t kFailed = -1;
inline constexpr int32_t kTimedOut = -2;
inline constexpr int32_t kInvalidArgument = -4;
inline constexpr int32_t kInvalidHandle = -5;  // nothing to release
inline constexpr int32_t kOutOfMemory = -6;
inline constexpr int32_t kWrongState = -7;
inline constexpr int32_t kLimitReached = -8;
inline constexpr int32_t kListEmpty = -9;
inline constexpr int32_t kOutOfRange = -10;  // also an unsupported kind
inline constexpr int32_t kNotFound = -11;
inline constexpr int32_t kAlreadyAttached = -17;
inline constexpr int32_t kCannotOpenFile = -20;

}  // namespace zolbase
