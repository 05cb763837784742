#pragma once

#include <string>

// What the benchmark's programs agree on. The site and the host report on standard output, where
// the host's lines stand between those of the library's log.
namespace bench {

inline constexpr char kSiteReport[] = "bench_site: ";  // entrance URL, port of the traffic server
inline constexpr char kHostReport[] =
    "bench_host: ";  // each device's port and its AddPort's seconds

inline constexpr int kChannel = 1;

inline std::string DeviceId(int index) { return "ZOL0BENCH" + std::to_string(index); }

}  // namespace bench
