#pragma once

#include <cstdint>

// The values of a frame header's type and codec bytes.
namespace zolbase::media {

constexpr uint8_t kDeltaFrame = 0;
constexpr uint8_t kKeyFrame = 1;
constexpr uint8_t kOtherKeyFrame = 4;  // a key frame, but never video
constexpr uint8_t kFirstSmartFrame = 7;
constexpr uint8_t kLastSmartFrame = 8;
constexpr uint8_t kViFrame = 9;
constexpr uint8_t kDisposableFrame = 10;  // the first to be dropped for a lagging consumer
constexpr uint8_t kNoFrame = 0xFF;

constexpr uint8_t kH264 = 1;
constexpr uint8_t kH265 = 2;
constexpr uint8_t kPicture = 3;
constexpr uint8_t kFirstAudio = 4;
constexpr uint8_t kLastAudio = 9;
constexpr uint8_t kSmart = 10;
constexpr uint8_t kCurrC = 11;
// Each of these is sixteen values, whose low bits are flags.
constexpr uint8_t kH264WithFlags = 0x10;
constexpr uint8_t kH265WithFlags = 0x20;
constexpr uint8_t kFlagBits = 0x0F;
constexpr uint8_t kHasViFlag = 0x04;
constexpr uint8_t kPbCountBits = 0x03;

}  // namespace zolbase::media
