/*
 * Keeps a calendar time as six fields packed into one 32-bit word plus separate milliseconds, and
 * converts it to and from tm, timeval, seconds and text. Nothing records a time zone: SetTime
 * fills in UTC from the clock or from seconds, while GetTime reads the fields as local standard
 * time. Comparison works on the packed word, and adding seconds goes through Shift, which needs
 * the calendar only when the day changes. CKYTimeout is a separate restartable deadline on the
 * GetTimeMS clock.
 */
#include "toolkit/kytime.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <string>

#include "platform/calendar.h"
#include "platform/clock.h"
#include "toolkit/format.h"
#include "toolkit/kylog.h"
#include "toolkit/kystring.h"

namespace zolbase {
namespace {

constexpr int kFirstYear = 2000;
constexpr int kLastYear = 2063;
constexpr int kTmFirstYear = 1900;
constexpr int64_t kMillisPerDay = 24 * 60 * 60 * 1000;

// Where each field lies in an XrTIME, by CKYTime::Level.
constexpr struct {
  // The fields run from the year in the top bits to the second in the lowest, 6 + 4 + 5 + 5 + 6 +
  // 6 = 32 bits, so a later time is a larger word.
  int shift;
  uint32_t mask;
} kFields[] = {{26, 63}, {22, 15}, {17, 31}, {12, 31}, {6, 63}, {0, 63}};

int32_t GetField(XrTIME word, CKYTime::Level level) {
  return static_cast<int32_t>(word >> kFields[level].shift & kFields[level].mask);
}

void SetField(XrTIME& word, CKYTime::Level level, uint32_t value) {
  const auto [shift, mask] = kFields[level];
  word = (word & ~(mask << shift)) | (value & mask) << shift;
}

// The fields from the year down to the level.
XrTIME Truncate(XrTIME word, int32_t level) {
  const bool known = level >= 0 && level < static_cast<int32_t>(std::size(kFields));
  // For kDay the shift by 17 drops hour, minute and second; a level outside the table keeps the
  // whole word.
  return known ? word >> kFields[level].shift : word;
}

void SetTimeOfDay(XrTIME& word, uint32_t hour, uint32_t minute, uint32_t second) {
  SetField(word, CKYTime::kHour, hour);
  SetField(word, CKYTime::kMinute, minute);
  SetField(word, CKYTime::kSecond, second);
}

XrTIME Pack(const tm& fields) {
  XrTIME word = 0;
  // A tm_year of 124 gives 124 + 1900 - 2000 = 24. Six bits hold 2000 to 2063, and SetField's mask
  // drops what lies above them.
  SetField(word, CKYTime::kYear, static_cast<uint32_t>(fields.tm_year) + kTmFirstYear - kFirstYear);
  SetField(word, CKYTime::kMonth, static_cast<uint32_t>(fields.tm_mon) + 1);
  SetField(word, CKYTime::kDay, fields.tm_mday);
  SetTimeOfDay(word, fields.tm_hour, fields.tm_min, fields.tm_sec);
  return word;
}

tm Unpack(XrTIME word) {
  // The weekday, day of the year and daylight saving flag stay 0, so GetWeekDay has to work out
  // the weekday separately.
  tm fields{};
  fields.tm_year = GetField(word, CKYTime::kYear) + kFirstYear - kTmFirstYear;
  fields.tm_mon = GetField(word, CKYTime::kMonth) - 1;
  fields.tm_mday = GetField(word, CKYTime::kDay);
  fields.tm_hour = GetField(word, CKYTime::kHour);
  fields.tm_min = GetField(word, CKYTime::kMinute);
  fields.tm_sec = GetField(word, CKYTime::kSecond);
  return fields;
}

tm Calendar(int64_t seconds, bool utc) {
  return utc ? platform::UtcCalendar(seconds) : platform::LocalCalendar(seconds);
}

std::string Text(const CKYTime& time) {
  return Format("%04d/%02d/%02d %02d:%02d:%02d.%03d", time.GetYear(), time.GetMonth(),
                time.GetDay(), time.GetHour(), time.GetMinute(), time.GetSecond(), time.GetMS());
}

template <typename T>
int32_t Order(const T& a, const T& b) {
  return (a > b) - (a < b);
}

uint64_t OrNow(uint64_t now) { return now ? now : CKYTime::GetTimeMS(); }

}  // namespace

int32_t gettimeofday(timeval* time, void*) {
  if (!time) return kFailed;
  const int64_t now = platform::WallClockMillis();
  time->tv_sec = now / 1000;
  time->tv_usec = now % 1000 * 1000;
  return kOk;
}

const int64_t CKYTime::s_freq = 1'000'000;

uint64_t CKYTime::GetTimeUS() { return platform::MonotonicMicros(); }

void CKYTime::GetDateTime(XrTIME& time, bool utc) {
  time = Pack(Calendar(platform::WallClockSeconds(), utc));
}

void CKYTime::GetDateTime(tm& time, bool utc) {
  time = Calendar(platform::WallClockSeconds(), utc);
}

CKYTime::CKYTime() { SetTime(); }

CKYTime::CKYTime(bool empty) {
  if (!empty) SetTime();
}

CKYTime::CKYTime(const XrTIME* time, uint32_t ms) {
  // Without a time the milliseconds come from the clock too, whereas SetTime with a null XrTIME
  // keeps the ms it is passed.
  if (time) {
    SetTime(time, ms);
  } else {
    SetTime();
  }
}

CKYTime::CKYTime(const tm* time) { SetTime(time); }

CKYTime::CKYTime(const timeval* time) { SetTime(time); }

void CKYTime::Dump() const {
  KYPrintf("CKYTime::%s--->%s\n", "zolbase::CKYTime::Dump", Text(*this).c_str());
}

bool CKYTime::SetTime() {
  FillCurrentTime(/*utc=*/true);
  return true;
}

bool CKYTime::SetTime(const timeval* time) {
  if (!time) return SetTime();
  // The seconds overload called next changes just the word, so this value stays.
  ms_ = static_cast<int32_t>(time->tv_usec / 1000);
  return SetTime(int64_t{time->tv_sec});
}

bool CKYTime::SetTime(const XrTIME* time, uint32_t ms) {
  if (time) {
    word_ = *time;
  } else {
    GetDateTime(word_, /*utc=*/true);
  }
  ms_ = static_cast<int32_t>(ms % 1000);
  return true;
}

bool CKYTime::SetTime(const tm* time) {
  // Null leaves the object as it was, unlike the timeval and XrTIME overloads, which then take the
  // current time.
  if (!time) return false;
  word_ = Pack(*time);
  ms_ = 0;
  return true;
}

bool CKYTime::SetTime(int64_t seconds) {
  word_ = Pack(platform::UtcCalendar(seconds));
  return true;
}

void CKYTime::FillCurrentTime(bool utc) {
  // One reading supplies both parts, so the milliseconds belong to the second they are stored
  // with.
  const int64_t now = platform::WallClockMillis();
  word_ = Pack(Calendar(now / 1000, utc));
  ms_ = static_cast<int32_t>(now % 1000);
}

// The count is on GetTicks' scale, which reads the fields as local time; the move keeps to it, so
// that GetTicks gives the count back in any time zone.
void CKYTime::SetTicks(uint32_t ticks) {
  // Swaps the low 32 bits of the millisecond count for ticks and keeps the high ones, so the
  // target stays within the same block of 2^32 ms, about 49.7 days.
  const int64_t count = (GetTime() * 1000 & ~int64_t{UINT32_MAX}) | ticks;
  Shift(count - GetTicks());
}

void CKYTime::Empty() {
  word_ = 0;
  ms_ = 0;
}

bool CKYTime::SetYear(uint32_t year) {
  if (year < kFirstYear || year > kLastYear) return false;
  SetField(word_, kYear, year - kFirstYear);
  return true;
}

bool CKYTime::SetMonth(uint32_t month) {
  if (month < 1 || month > 12) return false;
  SetField(word_, kMonth, month);
  return true;
}

bool CKYTime::SetDay(uint32_t day) {
  if (day < 1 || day > 31) return false;
  SetField(word_, kDay, day);
  return true;
}

// Hour, minute and second clamp where year, month and day refuse: 24 becomes 23. SetMS wraps
// instead, so 1500 becomes 500.
void CKYTime::SetHour(uint32_t hour) { SetField(word_, kHour, std::min(hour, 23u)); }
void CKYTime::SetMinute(uint32_t minute) { SetField(word_, kMinute, std::min(minute, 59u)); }
void CKYTime::SetSecond(uint32_t second) { SetField(word_, kSecond, std::min(second, 59u)); }
void CKYTime::SetMS(uint16_t ms) { ms_ = ms % 1000; }

int32_t CKYTime::GetYear() const { return GetField(word_, kYear) + kFirstYear; }
int32_t CKYTime::GetMonth() const { return GetField(word_, kMonth); }
int32_t CKYTime::GetDay() const { return GetField(word_, kDay); }
int32_t CKYTime::GetHour() const { return GetField(word_, kHour); }
int32_t CKYTime::GetMinute() const { return GetField(word_, kMinute); }
int32_t CKYTime::GetSecond() const { return GetField(word_, kSecond); }

bool CKYTime::GetTime(XrTIME* time) const {
  if (time) *time = word_;
  return time != nullptr;
}

bool CKYTime::GetTime(tm* time) const {
  if (time) *time = Unpack(word_);
  return time != nullptr;
}

// In a zone whose standard time is one hour ahead of UTC, a time set from s seconds comes back as
// s - 3600, because UTC fields are read as local ones.
int64_t CKYTime::GetTime() const { return platform::SecondsFromLocalStandardTime(Unpack(word_)); }

// From the fields alone: the instant that GetTime gives may fall on another day.
int32_t CKYTime::GetWeekDay() const {
  return platform::UtcCalendar(platform::SecondsFromUtc(Unpack(word_))).tm_wday;
}

int32_t CKYTime::ToString(CKYString* text) const {
  return text ? text->AppendSTR(Text(*this).c_str()) : 0;
}

int32_t CKYTime::ToString(char* buffer, int32_t size) const {
  if (!buffer || size < 1) return kFailed;
  CKYString::Copy(buffer, Text(*this).c_str(), size);
  return kOk;
}

int32_t CKYTime::BuildISO8601(CKYString* text) const {
  if (!text) return kInvalidArgument;
  // No fraction is written for 0 ms: 20240305T060708Z, but 20240305T060708.009Z with 9. The Z is
  // added without converting, so the fields should hold UTC.
  const std::string fraction = ms_ ? Format(".%03d", ms_) : "";
  const int32_t added =
      text->Append("%04d%02d%02dT%02d%02d%02d%sZ", GetYear(), GetMonth(), GetDay(), GetHour(),
                   GetMinute(), GetSecond(), fraction.c_str());
  return added < 0 ? added : kOk;
}

int32_t CKYTime::ParseISO8601(const char* text) {
  constexpr int kNumbersWithoutFraction = 6;
  tm fields{};
  int ms = 0;
  // The six date and time numbers are required and the fraction is optional: 20240305T060708Z
  // stops at the missing dot with 6 read and ms still 0. The object is left unchanged when fewer
  // are read.
  if (!text || std::sscanf(text, "%04d%02d%02dT%02d%02d%02d.%03dZ", &fields.tm_year, &fields.tm_mon,
                           &fields.tm_mday, &fields.tm_hour, &fields.tm_min, &fields.tm_sec,
                           &ms) < kNumbersWithoutFraction) {
    return kInvalidArgument;
  }
  fields.tm_year -= kTmFirstYear;
  fields.tm_mon -= 1;
  word_ = Pack(fields);
  ms_ = ms;
  return kOk;
}

int32_t CKYTime::Compare(const XrTIME* a, const XrTIME* b, int32_t level) {
  if (!a || !b) {
    KYTrace("kytime", "zolbase::CKYTime::Compare", __LINE__);
    // A null argument yields the same result as two equal times.
    return 0;
  }
  return Order(Truncate(*a, level), Truncate(*b, level));
}

int32_t CKYTime::Compare(const CKYTime& other, int32_t level) const {
  const int32_t order = Compare(&word_, &other.word_, level);
  return order == 0 && level == kMillisecond ? Order(ms_, other.ms_) : order;
}

int32_t CKYTime::CompareBirth(const tag_BIRTHTIME& a, const tag_BIRTHTIME& b) {
  const auto text = [](const tag_BIRTHTIME& date) {
    // Zero padding makes text order match date order: 19991231 sorts before 20000101.
    return Format("%04d%02d%02d", date.year, date.month, date.day);
  };
  return Order(text(a), text(b));
}

int64_t CKYTime::operator-(const CKYTime& other) const {
  // Within one day, 10:00:05 less 09:59:50 is 36005 - 35990 = 15, with no zone conversion.
  return Compare(other, kDay) == 0 ? SecondOfDay() - other.SecondOfDay()
                                   : GetTime() - other.GetTime();
}

int64_t CKYTime::GetTimeSpan(const CKYTime& a, const CKYTime& b) {
  // Milliseconds may pull against the seconds: 2.100 s less 1.900 s is 1 * 1000 + 100 - 900 = 200.
  return (a - b) * 1000 + a.ms_ - b.ms_;
}

CKYTime& CKYTime::operator+=(int64_t seconds) {
  if (seconds != 0) Shift(seconds * 1000);
  return *this;
}

CKYTime& CKYTime::operator-=(int64_t seconds) { return *this += -seconds; }

int32_t CKYTime::SecondOfDay() const { return (GetHour() * 60 + GetMinute()) * 60 + GetSecond(); }

void CKYTime::Shift(int64_t ms) {
  // 23:59:59.500 plus 700 ms gives 86400200, past the 86400000 of a day, so the calendar branch
  // runs and yields 00:00:00.200 on the next day.
  int64_t moved = int64_t{SecondOfDay()} * 1000 + ms_ + ms;
  if (moved >= 0 && moved < kMillisPerDay) {
    const auto second = static_cast<uint32_t>(moved / 1000);
    SetTimeOfDay(word_, second / 3600, second / 60 % 60, second % 60);
  } else {
    // UTC both ways, because there every day has the same length.
    moved = platform::SecondsFromUtc(Unpack(word_)) * 1000 + ms_ + ms;
    SetTime(moved / 1000);
  }
  // Comes last because the sums in both branches need the old ms_.
  ms_ = static_cast<int32_t>(moved % 1000);
}

void CKYTimeout::Setup(uint32_t ms) {
  timeout_ = ms;
  Update();
}

bool CKYTimeout::Check(uint64_t now, bool restart) {
  // A timeout of 0 is switched off and does not expire.
  if (timeout_ == 0) return false;
  now = OrNow(now);
  // With start 1000 and timeout 500, 1499 is too early and 1500 expires. A restart counts from the
  // moment of the check, so a late check at 1620 moves the next expiry to 2120.
  if (start_ + timeout_ > now) return false;
  if (restart) start_ = now;
  return true;
}

void CKYTimeout::Update(uint64_t now) {
  if (timeout_ != 0) start_ = OrNow(now);
}

}  // namespace zolbase
