/*
 * Checks what one cycle of the process-wide context creates and what outlives it. A RunningContext
 * in an inner block spans the cycle, so the checks after the block see the context once that
 * object is gone. Pending callbacks and the transport must have been released by then, while
 * settings and device versions must still be readable.
 */
#include "context/app_client_context.h"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/weak_ptr.hpp>

#include "context/settings.h"
#include "fixtures/running_context.h"
#include "netcom/zol_addr_info.h"

namespace zolcloud {
namespace {

TEST(Context, EachInitBringsUpTheThreadsAndEachUnInitReleasesTheirWork) {
  AppClientContext& context = AppClientContext::Instance();
  context.UnInit();  // harmless before any Init
  for (int round = 0; round < 2; ++round) {
    std::atomic<int> served{0};
    const auto held = std::make_shared<int>();
    boost::weak_ptr<NetComKcp> kcp;
    {
      const fixtures::RunningContext running;
      kcp = context.Kcp();
      context.TaskPool().Post([&] { ++served; });
      context.Resolver().AsyncParse("127.0.0.1", [&](int, const auto&) { ++served; });
      context.Loop()->RunInLoop([&] { ++served; });
      context.Loop()->RunEvery(1000, [held] {});
      // The pool, the resolver and the loop add one each; the repeating timer adds nothing.
      EXPECT_TRUE(support::WaitUntil([&] { return served == 3; }));
      EXPECT_FALSE(kcp.expired());
    }
    EXPECT_TRUE(kcp.expired());
    // The timer's closure held the second reference, so 1 shows that the closure was destroyed.
    EXPECT_EQ(held.use_count(), 1);
    EXPECT_EQ(context.NetCom(), nullptr);
  }
}

TEST(Context, SettingsAndDeviceVersionsOutlastUnInit) {
  AppClientContext& context = AppClientContext::Instance();
  {
    const fixtures::RunningContext running;
    context.SetDevVersion("a", 3);
    context.SetDevVersion("a", 5);
    WriteSetting(setting::kUdpPort, "70000x");
    WriteSetting(setting::kCertsMode, "");
  }
  EXPECT_EQ(context.GetDevVersion("a"), 5);
  EXPECT_EQ(context.GetDevVersion("b"), 9);
  // Reading stops at the x and is not limited to 16 bits. An empty value reads as 0; the fallback
  // is for a key without a value.
  EXPECT_EQ(ReadNumberSetting(setting::kUdpPort, 1), 70000);
  EXPECT_EQ(ReadNumberSetting(setting::kCertsMode, 3), 0);
  EXPECT_EQ(ReadNumberSetting(setting::kRandTimes, -4), -4);
}

}  // namespace
}  // namespace zolcloud
