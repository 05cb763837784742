#include "netcom/zol_addr_info.h"

#include <gmock/gmock.h>

#include <atomic>
#include <memory>

#include "support/wait.h"

namespace zolcloud {
namespace {

using Addresses = std::vector<std::string>;
using testing::Pair;

TEST(ZolAddrInfo, AnswersInOrderOnItsOwnThreadAlsoWhenNothingIsFound) {
  std::vector<std::pair<int, Addresses>> answers;
  std::atomic<int> count{0};
  ZolAddrInfo resolver;
  const auto record = [&](int id, const Addresses& addresses) {
    EXPECT_TRUE(resolver.IsCurrentThread());
    answers.emplace_back(id, addresses);
    ++count;
  };
  EXPECT_EQ(resolver.AsyncParse("localhost", record), 1);
  resolver.ThreadStart();
  EXPECT_EQ(resolver.AsyncParse("", record), 2);
  EXPECT_EQ(resolver.AsyncParse("127.0.0.2", record), 3);
  ASSERT_TRUE(support::WaitUntil([&] { return count == 3; }));
  EXPECT_THAT(answers, testing::ElementsAre(Pair(1, testing::Contains("127.0.0.1")),
                                            Pair(2, Addresses{}), Pair(3, Addresses{"127.0.0.2"})));
}

TEST(ZolAddrInfo, StopReleasesWaitingRequestsAndANewStartServesAtOnce) {
  ZolAddrInfo resolver;
  const auto owned = std::make_shared<int>();
  resolver.AsyncParse("127.0.0.1", [owned](int, const Addresses&) { ADD_FAILURE(); });
  resolver.Stop();
  EXPECT_EQ(owned.use_count(), 1);

  // If each of these waited for the idle second to end, patience would run out.
  resolver.ThreadStart();
  std::atomic<int> answered{0};
  int asked = 0;
  EXPECT_TRUE(support::WaitUntil([&] {
    if (answered == asked && ++asked <= 60) {
      resolver.AsyncParse("127.0.0.1", [&](int, const Addresses&) { ++answered; });
    }
    return answered == 60;
  }));
  resolver.Stop();
}

}  // namespace
}  // namespace zolcloud
