#include "support/streams.h"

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

}  // namespace support
