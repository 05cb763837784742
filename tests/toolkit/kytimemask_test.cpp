#include "toolkit/kytimemask.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace zolbase {
namespace {

// Seconds from the start of the windows.
CKYTime At(int64_t offset) {
  const timeval instant{1714979289 + offset, 0};
  return CKYTime(&instant);
}

const CKYTime kStart = At(0);

TEST(TimeMaskBit, ARangeIsClippedToTheWindow) {
  const struct {
    int64_t offset;
    uint32_t count;
    int32_t result;
    uint64_t bits;
  } cases[] = {{38, 5, kOk, 0xC0'0000'0000},
               {30, 4, kOk, 0x03'C000'0000},
               {0, 32, kOk, 0x00'FFFF'FFFF},
               {1, UINT32_MAX, kOk, 0xFF'FFFF'FFFE},
               {-5, 10, kOk, 0x1F},
               {-5, UINT32_MAX, kOk, 0xFF'FFFF'FFFF},
               {7, 0, kOk, 0},
               {-5, 5, kInvalidArgument, 0},
               {40, 1, kInvalidArgument, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.offset << " + " << c.count);
    CKYTimeMaskBIT mask(&kStart, 40);
    const auto bits = [&mask] { return uint64_t{mask.GetMask()[1]} << 32 | mask.GetMask()[0]; };
    bool hit = false;
    EXPECT_EQ(mask.Enable(At(c.offset), true, c.count), c.result);
    EXPECT_EQ(bits(), c.bits);
    EXPECT_EQ(mask.Check(At(c.offset), hit, c.count), c.result);
    EXPECT_EQ(hit, c.bits != 0);

    mask.Enable(0, true, 40);
    mask.Enable(At(c.offset), false, c.count);
    EXPECT_EQ(bits(), c.bits ^ 0xFF'FFFF'FFFF);
    mask.Check(At(c.offset), hit, c.count);
    EXPECT_FALSE(hit);
  }
}

TEST(TimeMaskBit, HasNoStateUntilItHasALength) {
  CKYTimeMaskBIT mask;
  CKYTime end;
  EXPECT_EQ(mask.Clear(), kWrongState);
  EXPECT_EQ(mask.GetTimeE(end), kWrongState);
  EXPECT_EQ(mask.Enable(0, true), kInvalidArgument);

  ASSERT_EQ(mask.Init(&kStart, 33), kOk);
  EXPECT_EQ(mask.GetTimeE(end), kOk);
  EXPECT_TRUE(end == At(33));
  mask.Enable(32, true);
  EXPECT_EQ(mask.Clear(), kOk);
  EXPECT_EQ(mask.GetMask()[1], 0u);
}

TEST(TimeMaskValue, KeepsTheValuesOtherThanZeroInOrder) {
  CKYTimeMaskValue mask(&kStart, 60);
  for (const auto& [index, value] : {std::pair(59, 1), {5, 7}, {0, 2}, {3, 8}, {3, 9}, {5, 0}}) {
    EXPECT_EQ(mask.SetValue(At(index), value), kOk);
  }
  EXPECT_EQ(mask.SetValue(60, 1), kInvalidArgument);
  EXPECT_EQ(mask.SetValue(At(-1), 1), kInvalidArgument);

  std::vector<std::pair<uint32_t, uint32_t>> entries;
  KYPosition pos = nullptr;
  uint32_t index = 0, value = 0;
  for (int32_t result = mask.GetFirstValue(pos, index, value); result == kOk;
       result = mask.GetNextValue(pos, index, value)) {
    entries.emplace_back(index, value);
  }
  EXPECT_EQ(entries, (decltype(entries){{0, 2}, {3, 9}, {59, 1}}));
  EXPECT_EQ(mask.GetNextValue(pos, index, value), kNotFound);
  EXPECT_EQ(mask.GetValue(At(5), value), kOk);
  EXPECT_EQ(value, 0u);
}

TEST(TimeMaskValue, CheckFindsAnEntryOnlyWithinTheRange) {
  CKYTimeMaskValue mask(&kStart, 60);
  mask.SetValue(10, 1);
  const struct {
    int64_t offset;
    uint32_t count;
    bool hit;
  } cases[] = {{10, 1, true},   {10, 0, false},        {5, 5, false},
               {5, 6, true},    {-5, 15, false},       {-5, 16, true},
               {-20, 5, false}, {5, UINT32_MAX, true}, {11, UINT32_MAX, false}};
  for (const auto& c : cases) {
    bool hit = !c.hit;
    EXPECT_EQ(mask.Check(At(c.offset), hit, c.count), kOk);
    EXPECT_EQ(hit, c.hit) << c.offset << " + " << c.count;
  }
}

}  // namespace
}  // namespace zolbase
