#include "toolkit/kyspacepool.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <sstream>

#include "toolkit/kymempool.h"
#include "toolkit/kystring.h"

namespace zolbase {
namespace {

using testing::ElementsAre;

constexpr KYPageHandle Pages(uint64_t first, uint32_t count) { return first << 32 | count; }

// The number of free blocks at each level, as the dump gives it.
std::vector<uint32_t> FreeLists(const IKYSpacePool& pool) {
  CKYString text;
  pool.Dump(&text, -1);
  std::istringstream rows{std::string(text.View())};
  std::vector<uint32_t> lengths;
  std::string other;
  for (uint32_t length; rows >> other >> length >> other >> other;) lengths.push_back(length);
  return lengths;
}

// Whether the model holds a free, aligned power-of-two block that has room for the count.
bool HasRoom(const std::vector<bool>& used, uint32_t count) {
  uint32_t size = 1;
  while (size < count) size *= 2;
  for (size_t first = 0; first + size <= used.size(); first += size) {
    if (std::count(used.begin() + first, used.begin() + first + size, true) == 0) return true;
  }
  return false;
}

TEST(SpacePool, TakesTheSmallestBlockAndGivesItsTailBack) {
  IKYSpacePool pool("five");
  EXPECT_EQ(pool.Create(0), kInvalidArgument);
  ASSERT_EQ(pool.Create(5), kOk);
  for (const uint32_t refused : {0u, 5u, UINT32_MAX}) EXPECT_EQ(pool.PageAlloc(refused), 0u);
  EXPECT_EQ(pool.PageAlloc(1), Pages(4, 1));
  EXPECT_EQ(pool.PageAlloc(3), Pages(0, 3));
  EXPECT_EQ(pool.PageAlloc(1), Pages(3, 1));
  pool.PageFree(Pages(3, 1));
  pool.PageFree(Pages(4, 1));
  EXPECT_EQ(pool.PageAlloc(1), Pages(4, 1)) << "the most recently freed goes first";

  CKYString text;
  pool.Dump(&text);
  EXPECT_THAT(
      std::string(text.View()),
      testing::StartsWith("SPACE(five)===>pagenum = 5, pageuse = 4, pagemax = 5, pagelvl = 3, "
                          "usage = 80.000% / 100.000%\n"
                          "Level     Number      Count    Head\n"
                          "    0          1          3    0x"));
}

TEST(SpacePool, AgreesWithAModelOverALongRun) {
  for (const uint32_t size : {1u, 64u, 1000u}) {
    IKYSpacePool pool;
    ASSERT_EQ(pool.Create(size), kOk);
    const auto initial_lists = FreeLists(pool);
    std::mt19937 random(size);
    std::vector<bool> used(size);
    std::vector<KYPageHandle> held;
    const auto flip = [&](KYPageHandle handle, bool expected) {
      for (uint32_t i = 0; i < PageCount(handle); ++i) {
        auto page = used.at(FirstPage(handle) + i);
        ASSERT_EQ(page, expected);
        page.flip();
      }
    };
    const auto release_one = [&] {
      std::swap(held[random() % held.size()], held.back());
      pool.PageFree(held.back());
      flip(held.back(), true);
      held.pop_back();
    };

    for (int step = 0; step < 20'000 && !HasFailure(); ++step) {
      if (!held.empty() && random() % 5 < 2) {
        release_one();
        continue;
      }
      const uint32_t count = 1 + random() % 40;
      const KYPageHandle handle = pool.PageAlloc(count);
      ASSERT_EQ(PageCount(handle), HasRoom(used, count) ? count : 0) << "step " << step;
      flip(handle, false);
      if (handle) held.push_back(handle);
    }
    while (!held.empty()) release_one();
    EXPECT_EQ(pool.GetPageUse(), 0u);
    EXPECT_EQ(FreeLists(pool), initial_lists);
  }
}

TEST(SpacePool, ABadReleaseIsTracedAndChangesNothing) {
  IKYSpacePool pool;
  pool.Create(32);
  ASSERT_EQ(pool.PageAlloc(16), Pages(0, 16));
  const KYPageHandle out_of_range = Pages(30, 4), wrapping = Pages(UINT32_MAX, 2),
                     too_many = Pages(0, 32), already_free = Pages(16, 1), unaligned = Pages(1, 4);
  for (const KYPageHandle handle : {out_of_range, wrapping, too_many, already_free, unaligned}) {
    testing::internal::CaptureStdout();
    pool.PageFree(handle);
    EXPECT_THAT(testing::internal::GetCapturedStdout(), testing::HasSubstr("kyspacepool====>"));
    EXPECT_EQ(pool.GetPageUse(), 16u);
    EXPECT_THAT(FreeLists(pool), ElementsAre(0, 0, 0, 0, 1, 0));
  }

  pool.PageFree(Pages(3, 13));  // aligned at its end only
  EXPECT_THAT(FreeLists(pool), ElementsAre(1, 0, 1, 1, 1, 0));
  pool.PageFree(Pages(0, 3));
  EXPECT_THAT(FreeLists(pool), ElementsAre(0, 0, 0, 0, 0, 1));
}

TEST(MemPool, HandsOutAlignedWholePagesUntilNoneAreLeft) {
  IKYMemPoolFix pool("test");
  KYPageHandle handle = 0;
  uint8_t* buffer = nullptr;
  const auto take = [&](uint32_t size) {
    const int32_t result = pool.CreateBuffer(handle, buffer, size);
    return result == kOk ? static_cast<int32_t>(size) : result;
  };
  EXPECT_EQ(take(1), kWrongState);
  EXPECT_EQ(pool.Create(0, 12), kInvalidArgument);
  EXPECT_EQ(pool.Create(4, 0), kInvalidArgument);
  EXPECT_EQ(pool.Create(4, 32), kInvalidArgument);
  ASSERT_EQ(pool.Create(4, 12), kOk);
  EXPECT_EQ(pool.Create(4, 12), kWrongState);
  EXPECT_EQ(take(0), kInvalidArgument);
  EXPECT_EQ(take(UINT32_MAX), kInvalidArgument);

  ASSERT_EQ(take(5000), 8192);
  const uint8_t* first = buffer;
  EXPECT_EQ(reinterpret_cast<uintptr_t>(first) % 4096, 0u);
  ASSERT_EQ(take(8192), 8192);
  EXPECT_EQ(buffer, first + 8192);
  std::fill_n(buffer, 8192, 1);
  EXPECT_EQ(pool.DeleteBuffer(handle, buffer), kOk);
  EXPECT_FALSE(handle || buffer);
  EXPECT_EQ(take(8193), kOutOfMemory);
  EXPECT_EQ(take(8192), 8192);
}

}  // namespace
}  // namespace zolbase
