#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

#include "support/connection.h"

// Both ends of the benchmark's TCP traffic. A client's first line tells the server what to do.
// The receiver checks every byte; a client throws when one is wrong or the stream ends early.
namespace bench {

using Clock = std::chrono::steady_clock;
using Seconds = std::chrono::duration<double>;

// A rate is taken over `measured`, once the transfer has run for `warm_up`.
struct Span {
  Seconds warm_up;
  Seconds measured;
};

// The server's script.
void ServeTraffic(support::Connection& client);

// The clients, each of which connects to a port of 127.0.0.1 that leads to the server.

// Appends the seconds that each of so many echoes of 64 bytes takes.
void TimeRoundTrips(uint16_t port, int count, std::vector<double>& samples);

// Bytes per second at the receiver, from a sender that never lets up.
double DownloadRate(uint16_t port, Span span);
double UploadRate(uint16_t port, Span span);

// Receives 4 Mbit/s in 25 frames a second, and returns the number of bytes. Streams with different
// numbers differ in their bytes, and in the moments at which their frames leave.
uint64_t WatchVideo(uint16_t port, int stream, Seconds length);

}  // namespace bench
