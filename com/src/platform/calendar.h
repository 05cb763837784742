#pragma once

#include <cstdint>
#include <ctime>

// The wall clock and its calendar. Instants count from 1970-01-01 00:00:00 UTC. Any thread.
namespace platform {

// May jump when the system time is set: for dates only, never for time-outs.
int64_t WallClockMillis();
inline int64_t WallClockSeconds() { return WallClockMillis() / 1000; }

std::tm UtcCalendar(int64_t seconds);
std::tm LocalCalendar(int64_t seconds);

// The instant that the fields name in UTC. A field beyond its range carries over.
int64_t SecondsFromUtc(std::tm fields);
// The same in the local time zone, with daylight saving off.
int64_t SecondsFromLocalStandardTime(std::tm fields);

}  // namespace platform
