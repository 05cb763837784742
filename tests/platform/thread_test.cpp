#include "platform/thread.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>

namespace platform {
namespace {

TEST(PlatformThread, GetsItsNameStackAndPriority) {
  constexpr size_t kStack = 32 << 20;
  char name[16] = {};
  size_t stack = 0;
  int niceness = 0;
  const auto thread =
      Thread::Start({"a name that is too long", kStack, ThreadPriority::kLowest}, [&] {
        pthread_getname_np(pthread_self(), name, sizeof name);
        pthread_attr_t attributes;
        pthread_getattr_np(pthread_self(), &attributes);
        pthread_attr_getstacksize(&attributes, &stack);
        pthread_attr_destroy(&attributes);
        niceness = getpriority(PRIO_PROCESS, CurrentThreadId());
      });
  ASSERT_TRUE(thread);
  thread->Join();
  EXPECT_STREQ(name, "a name that is ");
  EXPECT_GT(stack, kStack);
  EXPECT_GE(niceness, std::min(getpriority(PRIO_PROCESS, 0) + 1, 19));
}

}  // namespace
}  // namespace platform
