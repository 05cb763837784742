#include "toolkit/kytime.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "captured_log.h"
#include "platform/clock.h"
#include "toolkit/format.h"
#include "toolkit/kystring.h"

namespace zolbase {
namespace {

// One hour east of Greenwich, with daylight saving from 2024-03-31 to 2024-10-27.
constexpr char kEastWithDaylightSaving[] = "CET-1CEST,M3.5.0,M10.5.0/3";

void UseTimeZone(const char* zone) {
  setenv("TZ", zone, 1);
  tzset();
}

CKYTime At(const char* iso) {
  CKYTime time(true);
  EXPECT_EQ(time.ParseISO8601(iso), 0) << iso;
  return time;
}

std::string Iso(const CKYTime& time) {
  CKYString text;
  EXPECT_EQ(time.BuildISO8601(&text), 0);
  return std::string(text.View());
}

TEST(KYTime, PacksAndPrintsAnInstantInUtc) {
  UseTimeZone(kEastWithDaylightSaving);
  const timeval instant{1714979289, 10999};
  const CKYTime time(&instant);
  EXPECT_TRUE(time == XrTIME{24u << 26 | 5 << 22 | 6 << 17 | 7 << 12 | 8 << 6 | 9});
  EXPECT_EQ(Iso(time), "20240506T070809.010Z");
  EXPECT_EQ(CapturedLog([&] { time.Dump(); }),
            "CKYTime::zolbase::CKYTime::Dump--->2024/05/06 07:08:09.010\n");

  CKYString text;
  EXPECT_EQ(text.AppendTime(&time), 23);
  EXPECT_EQ(text.View(), "2024/05/06 07:08:09.010");
  char buffer[8];
  EXPECT_EQ(time.ToString(buffer, sizeof buffer), 0);
  EXPECT_STREQ(buffer, "2024/05");
  EXPECT_EQ(time.ToString(buffer, 0), -1);

  // The way back reads the fields as local standard time.
  EXPECT_EQ(time.GetTicks(), (1714979289 - 3600) * int64_t{1000} + 10);
  EXPECT_EQ(time.GetWeekDay(), 1);
  EXPECT_EQ(At("20240506T003000Z").GetWeekDay(), 1) << "the Monday, not the Sunday in UTC";
  UseTimeZone("PST8PDT,M3.2.0,M11.1.0");
  EXPECT_EQ(At("20240505T233000Z").GetWeekDay(), 0);
}

TEST(KYTime, ParsesBothIsoFormsAndNothingElse) {
  const struct {
    const char *text, *result;
  } cases[] = {{"20240506T070809.010Z", "20240506T070809.010Z"},
               {"20240506T070809Z", "20240506T070809Z"},
               {"20631231T235959", "20631231T235959Z"},
               {"20641733T336565Z", "20000101T010101Z"}};
  for (const auto& [text, result] : cases) EXPECT_EQ(Iso(At(text)), result);

  CKYTime time = At("20240506T070809.010Z");
  EXPECT_EQ(time.ParseISO8601(nullptr), -4);
  for (const char* text : {"", "2024-05-06T07:08:09Z", "20250101T0102"}) {
    EXPECT_EQ(time.ParseISO8601(text), -4);
  }
  EXPECT_EQ(Iso(time), "20240506T070809.010Z");
}

TEST(KYTime, SettersRefuseBadDatesAndClampTimesOfDay) {
  CKYTime time(true);
  EXPECT_TRUE(time.IsEmpty());
  EXPECT_TRUE(time.SetYear(2063) && time.SetMonth(12) && time.SetDay(31));
  EXPECT_FALSE(time.SetYear(2064) || time.SetYear(1999) || time.SetMonth(0) || time.SetMonth(13) ||
               time.SetDay(0) || time.SetDay(32));
  time.SetHour(30);
  time.SetMinute(60);
  time.SetSecond(99);
  time.SetMS(1234);
  EXPECT_EQ(Iso(time), "20631231T235959.234Z");

  for (const char* zone : {"UTC0", kEastWithDaylightSaving, "PST8PDT,M3.2.0,M11.1.0"}) {
    UseTimeZone(zone);
    CKYTime moved = time;
    moved.SetTicks(static_cast<uint32_t>(moved.GetTicks() - 60001));
    EXPECT_EQ(Iso(moved), "20631231T235859.233Z") << zone;
    moved.SetTicks(static_cast<uint32_t>(moved.GetTicks()));
    EXPECT_EQ(Iso(moved), "20631231T235859.233Z") << zone;
  }
}

TEST(KYTime, MovesByExactlyTheAmountInAnyTimeZone) {
  const struct {
    const char* from;
    uint32_t ms;
    const char* to;
  } cases[] = {{"20240506T070809.999Z", 1, "20240506T070810Z"},
               {"20240706T235959Z", 1500, "20240707T000000.500Z"},
               {"20240228T120000Z", 2 * 86400000, "20240301T120000Z"},
               {"20240330T233000Z", 3 * 3600000, "20240331T023000Z"},
               {"20241026T233000Z", 4 * 3600000, "20241027T033000Z"},
               {"20241231T235959.999Z", 0xFFFFFFFF, "20250219T170247.294Z"}};
  for (const char* zone : {"UTC0", kEastWithDaylightSaving, "PST8PDT,M3.2.0,M11.1.0"}) {
    UseTimeZone(zone);
    for (const auto& [from, ms, to] : cases) {
      CKYTime time = At(from);
      time.Add(ms);
      EXPECT_EQ(Iso(time), to) << zone;
      EXPECT_EQ(CKYTime::GetTimeSpan(time, At(from)), ms) << zone << " " << from;
      time.Sub(ms);
      EXPECT_EQ(Iso(time), from) << zone;
    }
  }
  CKYTime time = At("20240101T000000Z");
  EXPECT_EQ(Iso(time += -1), "20231231T235959Z");
  EXPECT_EQ(Iso(time -= -366 * 86400), "20241231T235959Z");
}

TEST(KYTime, ComparesDownToTheLevel) {
  const CKYTime base = At("20240506T070809.010Z");
  const char* const later_at_level[] = {
      "20250101T000000Z", "20240601T000000Z", "20240507T000000Z",    "20240506T080000Z",
      "20240506T070900Z", "20240506T070810Z", "20240506T070809.011Z"};
  for (int first = CKYTime::kYear; first <= CKYTime::kMillisecond; ++first) {
    const CKYTime later = At(later_at_level[first]);
    for (int level = CKYTime::kYear; level <= CKYTime::kMillisecond; ++level) {
      EXPECT_EQ(later.Compare(base, level), level >= first ? 1 : 0) << first << " " << level;
      EXPECT_EQ(base.Compare(later, level), level >= first ? -1 : 0) << first << " " << level;
    }
    EXPECT_EQ(base < later, first != CKYTime::kMillisecond);
  }
  EXPECT_EQ(CKYTime::CompareBirth({1999, 12, 31}, {2000, 1, 1}), -1);
  EXPECT_EQ(CKYTime::CompareBirth({2000, 10, 1}, {2000, 9, 30}), 1);
}

TEST(KYTime, TheWallClockIgnoresTheTimeZone) {
  UseTimeZone("EAST-5");
  const std::time_t before = std::time(nullptr);
  timeval now{};
  ASSERT_EQ(zolbase::gettimeofday(&now, nullptr), 0);
  EXPECT_GE(now.tv_sec, before);
  EXPECT_LE(now.tv_sec, std::time(nullptr) + 1);
  EXPECT_EQ(now.tv_usec % 1000, 0);
  EXPECT_EQ(zolbase::gettimeofday(nullptr, nullptr), -1);

  CKYTime local;
  local.FillCurrentTime(/*utc=*/false);
  EXPECT_NEAR(local - CKYTime(&now), 5 * 3600, 600);
}

TEST(KYTime, TheWallClockIsRightInBothPassesOfTheRepeatedHour) {
  for (const int seconds_to_the_change : {1800, -1800}) {
    const std::time_t now = std::time(nullptr);
    const std::time_t change_in_summer_time = now + seconds_to_the_change + 3600;
    tm change{};
    gmtime_r(&change_in_summer_time, &change);
    UseTimeZone(Format("STD0DST,%d,%d/%d:%d", (change.tm_yday + 180) % 365, change.tm_yday,
                       change.tm_hour, change.tm_min)
                    .c_str());
    timeval time{};
    zolbase::gettimeofday(&time, nullptr);
    EXPECT_NEAR(time.tv_sec, now, 600) << seconds_to_the_change;
  }
}

TEST(KYTimeout, FiresAfterItsIntervalAndRestartsOnRequest) {
  CKYTimeout disabled, timeout(3600000);
  EXPECT_FALSE(timeout.Check());
  platform::AdvanceClock(3600000);
  EXPECT_TRUE(timeout.Check());
  EXPECT_FALSE(disabled.Check());

  timeout.Setup(100);
  timeout.Update(1000);
  EXPECT_FALSE(timeout.Check(1099, true));
  EXPECT_TRUE(timeout.Check(1100));
  EXPECT_TRUE(timeout.Check(1150, true));
  EXPECT_FALSE(timeout.Check(1249));
  EXPECT_TRUE(timeout.Check(1250));
  timeout.Clear();
  EXPECT_FALSE(timeout.Check(9999));
}

}  // namespace
}  // namespace zolbase
