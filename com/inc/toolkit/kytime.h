#pragma once

#include <cstdint>

#include "platform/time_types.h"
#include "toolkit/kyobject.h"

namespace zolbase {

class CKYString;

// A date and time to the second, packed so that a later time is a larger number. From the top: year
// - 2000 (6 bits), month (4), day (5), hour (5), minute (6), second (6). 0 means no time.
using XrTIME = uint32_t;

struct tag_BIRTHTIME {
  uint16_t year;
  uint8_t month;
  uint8_t day;
};

// The wall clock, in whole milliseconds. kFailed for a null time; the second argument is ignored.
ZOL_API int32_t gettimeofday(timeval* time, void* = nullptr);

// A date and time to the millisecond, in the years 2000 to 2063. It records no time zone: setting
// it from an instant gives UTC fields, while GetTime() reads the fields as local time. One thread
// at a time; the static members from any.
class ZOL_API CKYTime : public CKYObject {
 public:
  // How far down Compare looks.
  enum Level : int32_t { kYear, kMonth, kDay, kHour, kMinute, kSecond, kMillisecond };

  // The monotonic clock, on which every deadline rests. Only differences have a meaning.
  static uint64_t GetTimeUS();
  static uint64_t GetTimeMS() { return GetTimeUS() / 1000; }
  static uint64_t GetClockTimeUS() { return GetTimeUS(); }
  static uint64_t GetClockTimeMS() { return GetTimeMS(); }
  static const int64_t s_freq;  // its ticks in a second

  // The current calendar time.
  static void GetDateTime(XrTIME& time, bool utc);
  static void GetDateTime(tm& time, bool utc);

  static bool IsNull(XrTIME time) { return time == 0; }
  static void SetNull(XrTIME& time) { time = 0; }

  // Now, unless `empty`. The others are as SetTime.
  CKYTime();
  explicit CKYTime(bool empty);
  explicit CKYTime(const XrTIME* time, uint32_t ms = 0);
  explicit CKYTime(const tm* time);
  explicit CKYTime(const timeval* time);

  // Logs the time.
  virtual void Dump() const;

  // Now. A null timeval or XrTIME means now too; a null tm gives false.
  bool SetTime();
  bool SetTime(const timeval* time);
  bool SetTime(const XrTIME* time, uint32_t ms = 0);
  bool SetTime(const tm* time);
  // Seconds since 1970; the milliseconds stay.
  bool SetTime(int64_t seconds);
  void FillCurrentTime(bool utc);
  // Replaces the low 32 bits of GetTime() * 1000, and sets the time to that count.
  void SetTicks(uint32_t ticks);
  void Empty();
  // Copies the other time.
  void clone(const CKYTime& other) { *this = other; }

  // False, and no change, out of range.
  bool SetYear(uint32_t year);
  bool SetMonth(uint32_t month);
  bool SetDay(uint32_t day);
  // A value above the range becomes its last.
  void SetHour(uint32_t hour);
  void SetMinute(uint32_t minute);
  void SetSecond(uint32_t second);
  // Modulo 1000.
  void SetMS(uint16_t ms);

  int32_t GetYear() const;
  int32_t GetMonth() const;
  int32_t GetDay() const;
  int32_t GetHour() const;
  int32_t GetMinute() const;
  int32_t GetSecond() const;
  int32_t GetMS() const { return ms_; }
  bool IsEmpty() const { return IsNull(word_); }
  // False for a null pointer.
  bool GetTime(XrTIME* time) const;
  bool GetTime(tm* time) const;
  // Seconds since 1970, with the fields read as local time without daylight saving.
  int64_t GetTime() const;
  int64_t GetTicks() const { return GetTime() * 1000 + ms_; }
  // The day of the week that the fields name; 0 is Sunday.
  int32_t GetWeekDay() const;

  // Appends "2024/05/06 07:08:09.010" and returns its length; 0 for a null string.
  int32_t ToString(CKYString* text) const;
  // Writes as much of that as fits, and a zero. kOk, or kFailed without a buffer.
  int32_t ToString(char* buffer, int32_t size) const;
  // Appends "20240506T070809.010Z", without the fraction when it is 0. kInvalidArgument for null.
  int32_t BuildISO8601(CKYString* text) const;
  // Reads either form, with no check of the ranges. kInvalidArgument for any other text.
  int32_t ParseISO8601(const char* text);

  // These ignore the milliseconds.
  bool operator==(XrTIME other) const { return word_ == other; }
  bool operator<(XrTIME other) const { return word_ < other; }
  bool operator<=(XrTIME other) const { return word_ <= other; }
  bool operator>(XrTIME other) const { return word_ > other; }
  bool operator>=(XrTIME other) const { return word_ >= other; }
  bool operator==(const CKYTime& other) const { return *this == other.word_; }
  bool operator<(const CKYTime& other) const { return *this < other.word_; }
  bool operator<=(const CKYTime& other) const { return *this <= other.word_; }
  bool operator>(const CKYTime& other) const { return *this > other.word_; }
  bool operator>=(const CKYTime& other) const { return *this >= other.word_; }

  // 1 when the first is later, -1 when it is earlier, 0 when they are equal down to the level. A
  // null pointer logs the trace line and gives 0.
  static int32_t Compare(const XrTIME* a, const XrTIME* b, int32_t level);
  int32_t Compare(const CKYTime& other, int32_t level) const;
  static int32_t CompareBirth(const tag_BIRTHTIME& a, const tag_BIRTHTIME& b);

  // Seconds, ignoring the milliseconds.
  int64_t operator-(const CKYTime& other) const;
  // a - b in milliseconds.
  static int64_t GetTimeSpan(const CKYTime& a, const CKYTime& b);

  // Move the fields by exactly this much, whatever the time zone.
  void Add(uint32_t ms) { Shift(ms); }
  void Sub(uint32_t ms) { Shift(-int64_t{ms}); }
  CKYTime& operator+=(int64_t seconds);
  CKYTime& operator-=(int64_t seconds);

 private:
  int32_t SecondOfDay() const;
  void Shift(int64_t ms);

  XrTIME word_ = 0;
  int32_t ms_ = 0;
};

// Tells when an interval has passed. Times are CKYTime::GetTimeMS, and 0 stands for now. One thread
// at a time.
class ZOL_API CKYTimeout : public CKYObject {
 public:
  explicit CKYTimeout(uint32_t ms = 0) { Setup(ms); }

  // Starts the interval now. An interval of 0 never passes.
  void Setup(uint32_t ms);
  // Whether it has passed; if so, `restart` starts it again.
  bool Check(uint64_t now = 0, bool restart = false);
  // Starts it again.
  void Update(uint64_t now = 0);
  void Clear() { timeout_ = 0; }
  uint32_t GetTimeout() const { return timeout_; }

 private:
  uint64_t start_ = 0;
  uint32_t timeout_ = 0;
};

}  // namespace zolbase
