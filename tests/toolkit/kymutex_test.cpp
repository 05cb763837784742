/*
 * Tests a mutex that its holder may enter repeatedly, with and without a time limit.
 */
#include "toolkit/kymutex.h"

#include <gtest/gtest.h>

#include <future>
#include <optional>

#include "on_threads.h"
#include "toolkit/kytime.h"

namespace zolbase {
namespace {

// Tries from another thread, since the holder itself would get in again. A successful attempt
// leaves the mutex as free as before.
bool FreeForOthers(CKYMutex& mutex, uint32_t ms = 0) {
  return std::async(std::launch::async, [&] { return mutex.Enter(ms) && mutex.Leave(); }).get();
}

TEST(KYMutex, IsFreeOnlyAfterItsHolderHasLeftAsOftenAsItEntered) {
  CKYMutex mutex;
  ASSERT_TRUE(mutex.Enter());
  ASSERT_TRUE(mutex.Enter(0));
  // Leaving from a thread that does not hold the mutex is refused and must not lower the holder's
  // count of two.
  EXPECT_FALSE(std::async(std::launch::async, [&] { return mutex.Leave(); }).get());
  EXPECT_TRUE(mutex.Leave());

  const uint64_t start = CKYTime::GetTimeUS();
  EXPECT_FALSE(FreeForOthers(mutex, 20));
  EXPECT_GE(CKYTime::GetTimeUS() - start, 20000u);

  EXPECT_TRUE(mutex.Leave());
  EXPECT_FALSE(mutex.Leave());
  EXPECT_TRUE(FreeForOthers(mutex));
}

TEST(KYMutex, TimedAndUntimedEntriesExcludeEachOther) {
  CKYMutex mutex;
  int total = 0;
  OnThreads(4, [&](int thread) {
    for (int i = 0; i < 5000; ++i) {
      // Odd threads wait without limit and even ones with a limit. Only the mutex protects total,
      // so a lapse in exclusion could show as fewer than 4 * 5000.
      ASSERT_TRUE(mutex.Enter(thread % 2 ? kInfinite : 60000));
      ++total;
      mutex.Leave();
    }
  });
  EXPECT_EQ(total, 20000);
}

// The thread sanitizer would report an inversion if it took the second lock for the first.
TEST(KYMutex, ANewLockAtAnOldAddressHasNoLockOrderYet) {
  CKYMutex lasting;
  std::optional<CKYMutex> passing(std::in_place);
  { CKYGuard outer(lasting), inner(*passing); }
  // Destroys the mutex and builds another in the same storage. The old one was locked after
  // lasting, the new one is locked before it.
  passing.emplace();
  CKYGuard outer(*passing), inner(lasting);
  EXPECT_FALSE(FreeForOthers(lasting));
}

}  // namespace
}  // namespace zolbase
