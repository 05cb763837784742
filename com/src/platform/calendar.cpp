#include "platform/calendar.h"

#include <chrono>
#include <mutex>

namespace platform {
namespace {

// mktime reloads the time zone under a lock that the thread sanitizer cannot see.
std::mutex g_time_zone_mutex;

}  // namespace

int64_t WallClockMillis() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  return std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
}

std::tm UtcCalendar(int64_t seconds) {
  const std::time_t instant = seconds;
  std::tm fields{};
  return gmtime_r(&instant, &fields) ? fields : std::tm{};
}

std::tm LocalCalendar(int64_t seconds) {
  const std::time_t instant = seconds;
  std::tm fields{};
  return localtime_r(&instant, &fields) ? fields : std::tm{};
}

int64_t SecondsFromUtc(std::tm fields) { return timegm(&fields); }

int64_t SecondsFromLocalStandardTime(std::tm fields) {
  fields.tm_isdst = 0;
  std::lock_guard lock(g_time_zone_mutex);
  return std::mktime(&fields);
}

}  // namespace platform
