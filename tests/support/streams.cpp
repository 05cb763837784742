#include "support/streams.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <thread>

#include "support/bytes.h"

namespace support {

std::string SeededText(size_t size, uint32_t seed) {
  const std::vector<uint8_t> bytes = SeededBytes(size, seed);
  return {bytes.begin(), bytes.end()};
}

void Echo(Connection& connection) {
  for (std::string bytes; !(bytes = connection.ReadSome()).empty() && connection.Write(bytes);) {
  }
}

std::string RoundTrip(Connection& connection, const std::string& bytes) {
  std::thread writer([&] { connection.Write(bytes); });
  std::string answer = connection.Read(bytes.size());
  if (answer.size() < bytes.size()) connection.Shutdown();  // frees the writer
  writer.join();
  return answer;
}

bool DrainsToItsEnd(Connection& connection) {
  while (!connection.ReadSome().empty()) {
  }
  return connection.ended();
}

void PrintTo(Ending ending, std::ostream* out) {
  *out << (ending == Ending::kClean ? "clean" : ending == Ending::kReset ? "reset" : "silent");
}

std::pair<std::string, Ending> ReadToItsEnding(Connection& connection, uint32_t wait_ms) {
  std::string received;
  char block[64 * 1024];
  pollfd readable{connection.fd(), POLLIN, 0};
  while (poll(&readable, 1, static_cast<int>(wait_ms)) == 1) {
    const ssize_t size = recv(connection.fd(), block, sizeof block, 0);
    if (size == 0) return {received, Ending::kClean};
    if (size < 0) return {received, errno == ECONNRESET ? Ending::kReset : Ending::kNone};
    received.append(block, size);
  }
  return {received, Ending::kNone};
}

}  // namespace support
