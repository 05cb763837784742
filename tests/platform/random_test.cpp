#include "platform/random.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>

namespace platform {
namespace {

TEST(Random, RepeatsForASeedCoversItsRangeAndLeavesTheHostsGeneratorAlone) {
  std::srand(7);
  const int hosts_next = std::rand();
  std::srand(7);

  Rand first(42), second(42);
  std::set<int> seen;
  for (int i = 0; i < 600000; ++i) {
    const int value = first.Next();
    ASSERT_EQ(value, second.Next());
    seen.insert(value);
  }
  EXPECT_EQ(*seen.begin(), 0);
  EXPECT_EQ(*seen.rbegin(), 32767);
  EXPECT_EQ(std::rand(), hosts_next);
}

TEST(Random, SecureDrawsReachEveryValueBelowTheBoundAndNoOther) {
  std::set<uint32_t> seen;
  for (int i = 0; i < 1000; ++i) seen.insert(SecureRandomBelow(3));
  EXPECT_EQ(seen, (std::set<uint32_t>{0, 1, 2}));
}

}  // namespace
}  // namespace platform
