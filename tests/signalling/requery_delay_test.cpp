#include "signalling/requery_delay.h"

#include <gtest/gtest.h>

#include "context/app_client_context.h"
#include "context/settings.h"

namespace zolcloud {
namespace {

TEST(ReQueryDelay, FollowsFromTheDeviceIdAndTheCountOfDraws) {
  // The delays were worked out apart from this code. Null leaves a setting unset.
  const struct {
    const char *dev_id, *times;
    uint32_t delay;
    const char* next_times;
  } cases[] = {
      {nullptr, nullptr, 8310, "1"},
      {nullptr, "1", 8310, "2"},
      {nullptr, "2", 20121, "3"},
      {nullptr, "31", 22151, "32"},
      {nullptr, "32", 8310, "1"},
      {nullptr, "-5", 8310, "-4"},
      {"ab", "3", 18660, "4"},
      {"a\351cdefgh", "3", 27235, "4"},
      // A count beyond the range counts as the highest.
      {nullptr, "4294967296", 22151, "32"},
  };
  for (const auto& c : cases) {
    AppClientContext::Instance().Config().Clear();
    if (c.dev_id) WriteSetting(setting::kDevId, c.dev_id);
    if (c.times) WriteSetting(setting::kRandTimes, c.times);
    EXPECT_EQ(DrawReQueryDelay("Test", 2000, 30000), c.delay);
    EXPECT_EQ(ReadSetting(setting::kRandTimes), c.next_times);
  }
}

TEST(ReQueryDelay, AnEmptyRangeGivesTheMinimumButNeverUnderTwoSeconds) {
  EXPECT_EQ(DrawReQueryDelay("Test", 2000, 2000), 2000u);
  EXPECT_EQ(DrawReQueryDelay("Test", 5000, 3000), 5000u);
  EXPECT_EQ(DrawReQueryDelay("Test", 0, 0), 2000u);
}

}  // namespace
}  // namespace zolcloud
