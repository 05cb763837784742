#include "signalling/requery_delay.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "context/settings.h"
#include "platform/random.h"
#include "signalling/srv_resource_info.h"
#include "toolkit/kylog.h"
#include "toolkit/log_tags.h"

namespace zolcloud {
namespace {

constexpr size_t kSeedSize = 4;
constexpr int kDrawCycle = 32;

// Little-endian, but each character is sign-extended before it is merged in.
uint32_t PackSeed(std::string_view text) {
  uint32_t seed = 0;
  for (size_t i = 0; i < kSeedSize; ++i) {
    seed |= static_cast<uint32_t>(static_cast<int8_t>(text[i])) << (8 * i);
  }
  return seed;
}

// The generator's n-th value; the first for any n below 2.
int NthDraw(uint32_t seed, int n) {
  platform::Rand generator(seed);
  for (int i = 1; i < n; ++i) generator.Next();
  return generator.Next();
}

}  // namespace

uint32_t DrawReQueryDelay(const char* owner, uint32_t min_ms, uint32_t max_ms) {
  std::string dev_id = ReadSetting(setting::kDevId, "zolcloud1");
  dev_id.resize(2 * kSeedSize, '\0');
  const uint32_t seed_low = PackSeed(dev_id);
  const uint32_t seed_hi = PackSeed(dev_id.substr(kSeedSize));

  const int times = ReadNumberSetting(setting::kRandTimes) % kDrawCycle;
  const int rand_low = NthDraw(seed_low, times);
  const int rand_hi = NthDraw(seed_hi, times);
  zolbase::KYLogPrintf(
      kAppClientTag,
      "%s::OnResource : rand_times %d, seed_low %d, seed_hi %d rand_low %d rand_hi %d!", owner,
      times, static_cast<int>(seed_low), static_cast<int>(seed_hi), rand_low, rand_hi);
  WriteSetting(setting::kRandTimes, std::to_string(times + 1));

  min_ms = std::max(min_ms, kReMinTime);
  if (max_ms <= min_ms) return min_ms;
  return min_ms + static_cast<uint32_t>(rand_low / 2 + rand_hi / 2) % (max_ms - min_ms);
}

}  // namespace zolcloud
