/*
 * Serves and measures four kinds of TCP traffic: echoes, a download, an upload and paced video
 * frames. A client opens its connection through Request, whose line ServeTraffic parses to choose
 * the service. Sender and receiver build the same Pattern from the same stream number, so the
 * receiver can check the bytes without a second copy crossing the network. Rates are taken where
 * the bytes arrive, so the server sends an upload's rate, or the reason for its failure, back as a
 * line of text.
 */
#include "traffic.h"

#include <sys/socket.h>

#include <cmath>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

#include "support/streams.h"

namespace bench {
namespace {

using support::Connection;

constexpr size_t kEchoSize = 64;
constexpr size_t kBlockSize = 128 * 1024;
// 20,000 bytes every 40 ms make 25 * 20,000 * 8 = 4,000,000 bits a second.
constexpr size_t kFrameSize = 20'000;
constexpr Seconds kFramePeriod{0.040};

// An endless stream of known bytes.
class Pattern {
 public:
  // Stream 66 starts at 66 * 4001 = 264,066, which wraps to 1919.
  explicit Pattern(int stream = 0) : position_(stream * kStreamDistance % kPeriod) {}

  // At most kBlockSize at a time.
  std::string_view Next(size_t size) {
    // The first block is repeated behind the period, so a view that starts near the end needs no
    // wrapping. The text is static, so views outlive their Pattern.
    static const std::string bytes = [] {
      const std::string period = support::SeededText(kPeriod, 1);
      return period + period.substr(0, kBlockSize);
    }();
    const std::string_view next = std::string_view(bytes).substr(position_, size);
    position_ = (position_ + size) % kPeriod;
    return next;
  }

 private:
  static constexpr size_t kPeriod = 262'147;  // a prime, so no lost packet or block goes unseen
  static constexpr size_t kStreamDistance = 4001;
  size_t position_;
};

// Reads a pattern off a connection.
class Checker {
 public:
  explicit Checker(Connection& connection, int stream = 0)
      : connection_(connection), expected_(stream) {}

  void ReadSome() {
    // The buffer holds kBlockSize bytes, which keeps the size within the limit of Next.
    const ssize_t size = recv(connection_.fd(), block_.data(), block_.size(), 0);
    if (size <= 0) throw std::runtime_error("a stream has broken off");
    if (std::string_view(block_.data(), size) != expected_.Next(size)) {
      throw std::runtime_error("a stream is corrupt");
    }
    total_ += size;
  }

  uint64_t total() const { return total_; }

 private:
  Connection& connection_;
  Pattern expected_;
  std::vector<char> block_ = std::vector<char>(kBlockSize);
  uint64_t total_ = 0;
};

// Counts from one arrival to another, which is fair to bytes that come in bursts.
double ReceiveRate(Connection& connection, Span span) {
  Checker checker(connection);
  const auto read_for = [&checker](Seconds length) {
    const auto start = Clock::now();
    while (Clock::now() - start < length) checker.ReadSome();
    // The last read ends after the length has passed, so the real time is returned: when 5 s were
    // asked for and it ends at 5.1 s, the bytes are divided by 5.1.
    return Seconds(Clock::now() - start);
  };
  read_for(span.warm_up);
  const uint64_t before = checker.total();
  const Seconds taken = read_for(span.measured);
  return (checker.total() - before) / taken.count();
}

void Flood(Connection& connection) {
  // Ends only when a write fails, so the other side has to end the connection.
  for (Pattern pattern; connection.Write(pattern.Next(kBlockSize));) {
  }
}

void SendVideo(Connection& connection, int stream, int frames) {
  // Steps of the golden ratio spread any number of streams evenly over the frame period.
  const double phase = std::fmod(stream * 0.618034, 1);
  // Counted in frame periods since the clock's epoch, a grid that all streams on this machine
  // share. At 1000.3 periods, stream 2 with its phase of 0.236 starts at 1001.236.
  const double first = std::ceil(Clock::now().time_since_epoch() / kFramePeriod) + phase;
  Pattern pattern(stream);
  for (int frame = 0; frame < frames; ++frame) {
    // Each deadline is computed from the first, so a slow write does not push back the frames
    // after it.
    std::this_thread::sleep_until(Clock::time_point() + (first + frame) * kFramePeriod);
    if (!connection.Write(pattern.Next(kFrameSize))) return;
  }
}

// Returns once the server has agreed, so that no later byte is read along with a line.
std::unique_ptr<Connection> Request(uint16_t port, const std::string& request) {
  auto server = Connection::Dial(port);
  // The server sends nothing after its line end until ours arrives. Checker reads straight from
  // the socket and would miss bytes that the connection had already buffered.
  if (!server || !server->Write(request + "\n") || server->Read(1) != "\n" ||
      !server->Write("\n")) {
    throw std::runtime_error("port " + std::to_string(port) + " does not lead to the server");
  }
  return server;
}

}  // namespace

void ServeTraffic(Connection& client) {
  std::istringstream request(client.ReadThrough("\n"));
  std::string service;
  double first = 0;
  double second = 0;
  request >> service >> first >> second;
  char go = 0;
  // A caller that only connects and leaves, as SshTunnel::AwaitListening does, ends here.
  if (!client.Write("\n") || recv(client.fd(), &go, 1, 0) != 1) return;

  if (service == "echo") {
    support::Echo(client);
  } else if (service == "download") {
    Flood(client);
  } else if (service == "video") {
    SendVideo(client, static_cast<int>(first), static_cast<int>(second));
  } else if (service == "upload") {
    try {
      client.Write(std::to_string(ReceiveRate(client, {Seconds(first), Seconds(second)})) + "\n");
    } catch (const std::runtime_error& failure) {
      client.Write(std::string(failure.what()) + "\n");
    }
  }
  // Closing first could reset the connection, and the last bytes with it.
  while (!client.ReadSome().empty()) {
  }
}

void TimeRoundTrips(uint16_t port, int count, std::vector<double>& samples) {
  const auto server = Request(port, "echo");
  Pattern pattern;
  for (int i = 0; i < count; ++i) {
    const std::string_view message = pattern.Next(kEchoSize);
    const auto start = Clock::now();
    // Each message continues the pattern, so the echo of an earlier one does not pass for this
    // one.
    if (!server->Write(message) || server->Read(kEchoSize) != message) {
      throw std::runtime_error("an echo is wrong");
    }
    samples.push_back(Seconds(Clock::now() - start).count());
  }
}

double DownloadRate(uint16_t port, Span span) {
  // The temporary connection lives until the rate is known; its end then stops the server's Flood.
  return ReceiveRate(*Request(port, "download"), span);
}

double UploadRate(uint16_t port, Span span) {
  const auto server = Request(port, "upload " + std::to_string(span.warm_up.count()) + " " +
                                        std::to_string(span.measured.count()));
  std::thread sender([&server] { Flood(*server); });
  std::this_thread::sleep_for(span.warm_up);
  const std::string answer = server->ReadThrough("\n");
  // This must come before the join: the server goes on draining after its answer, so without it
  // Flood would keep writing and the join would not return.
  server->Shutdown();
  sender.join();
  double rate = 0;
  // A failure arrives as words, which do not parse as a number.
  if (!(std::istringstream(answer) >> rate)) throw std::runtime_error("upload failed: " + answer);
  return rate;
}

uint64_t WatchVideo(uint16_t port, int stream, Seconds length) {
  // Rounded, because the quotient of two doubles may fall just short of a whole number; 10 s give
  // 250 frames, or 5,000,000 bytes.
  const long frames = std::lround(length / kFramePeriod);
  const auto server =
      Request(port, "video " + std::to_string(stream) + " " + std::to_string(frames));
  Checker checker(*server, stream);
  while (checker.total() < frames * kFrameSize) checker.ReadSome();
  return checker.total();
}

}  // namespace bench
