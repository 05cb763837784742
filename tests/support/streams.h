#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <utility>

#include "support/connection.h"
#include "support/wait.h"

namespace support {

// SeededBytes as a string.
std::string SeededText(size_t size, uint32_t seed);

// A server's script: sends back whatever it receives.
void Echo(Connection& connection);

// Writes the bytes while it reads as many back. Returns fewer when the stream ends first.
std::string RoundTrip(Connection& connection, const std::string& bytes);

// Reads and drops whatever comes. Whether the peer then closed, as opposed to falling silent.
bool DrainsToItsEnd(Connection& connection);

enum class Ending { kClean, kReset, kNone };
void PrintTo(Ending ending, std::ostream* out);

// Reads until the stream ends. kNone when it falls silent for the wait first.
std::pair<std::string, Ending> ReadToItsEnding(Connection& connection,
                                               uint32_t wait_ms = kPatienceMs);

}  // namespace support
