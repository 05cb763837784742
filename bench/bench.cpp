// Measures the library against references taken in the same run, and prints a table. This process
// makes the load; the library and the far side each run in another.
//
//   bench [group of rows]...
//
// Exits with 1 when a target is missed, and with 2 when something cannot be measured.

#include <algorithm>
#include <future>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "bare_udp.h"
#include "rig.h"
#include "ssh_tunnel.h"
#include "table.h"
#include "traffic.h"
#include "zolcloud.h"

namespace bench {
namespace {

using namespace std::chrono_literals;

constexpr double kMebibyte = 1024 * 1024;
constexpr Unit kMicroseconds{1e-6, "us"};
constexpr Unit kMilliseconds{1e-3, "ms"};
constexpr Unit kMegabytesPerSecond{1e6, "MB/s"};
constexpr Unit kMegabitsPerSecond{1e6 / 8, "Mbit/s"};
constexpr Unit kNanosecondsPerByte{1e-9, "ns/B"};
constexpr Unit kMebibytes{kMebibyte, "MiB"};
constexpr Unit kPercent{0.01, "%"};

struct Transport {
  std::string name;
  int device_type;
};
const Transport kKcp{"KCP", ZOLCLOUD_DEVICE_KCP};
const Transport kReliableUdp{"reliable UDP", ZOLCLOUD_DEVICE_RELIABLE_UDP};
const Transport kTransports[] = {kKcp, kReliableUdp};

const struct {
  std::string name;
  double (*rate)(uint16_t port, Span span);
} kDirections[] = {{"download", DownloadRate}, {"upload", UploadRate}};

double Median(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  return samples.at(samples.size() / 2);
}

void RoundTrip(Table& table) {
  constexpr int kTurns = 10;
  constexpr int kEchoesPerTurn = 1000;
  for (const Transport& transport : kTransports) {
    const Rig rig({transport.device_type});
    const SshTunnel tunnel(rig.server_port());
    std::vector<double> ours, reference;
    for (int turn = 0; turn < kTurns; ++turn) {
      TimeRoundTrips(rig.port(), kEchoesPerTurn, ours);
      TimeRoundTrips(tunnel.port(), kEchoesPerTurn, reference);
    }
    table.Add({"round trip of 64 bytes, " + transport.name, kMicroseconds, Median(ours),
               Median(reference), Target{Target::kAtMost, 3}});
  }
  table.Note(
      "Round trip: the median of 10,000. The reference is `ssh -L` through an sshd on loopback, "
      "with its default cipher, between the same client and echo server; the two take turns.");
}

void Bulk(Table& table) {
  constexpr size_t kDatagramSize = 1052;
  constexpr int kTurns = 5;
  constexpr Span kSpan{200ms, 1s};
  for (const auto& direction : kDirections) {
    std::vector<double> ours, plain, offloaded;
    for (int turn = 0; turn < kTurns; ++turn) {
      ours.push_back(direction.rate(Rig({kKcp.device_type}).port(), kSpan));
      plain.push_back(BareUdpRate(kDatagramSize, UdpSending::kDatagrams, kSpan));
      offloaded.push_back(BareUdpRate(kDatagramSize, UdpSending::kOffloaded, kSpan));
    }
    table.Add({"KCP " + direction.name, kMegabytesPerSecond, Median(ours), Median(plain),
               Target{Target::kAtLeast, 0.6}});
    table.Add({"KCP " + direction.name + ", against offloaded UDP", kMegabytesPerSecond,
               Median(ours), Median(offloaded)});
  }
  table.Note(
      "KCP download and upload: checked payload at the receiving TCP end, default parameters, the "
      "median of five turns. The reference is all bytes that arrive when one thread floods another "
      "with datagrams of KCP's size (1,052 bytes) on loopback, 60 to a sendmmsg and a recvmmsg, "
      "with no acknowledgement and no TCP leg. Offloaded: the same flood sent with UDP "
      "segmentation offload, which the library uses too.");
}

void AddDelayedRows(Table& table, const Transport& transport, double window, Span span,
                    double share) {
  constexpr int kDelayMs = 40;
  for (const auto& direction : kDirections) {
    const Rig rig({transport.device_type, /*devices=*/1, /*loss_percent=*/0, kDelayMs});
    table.Add({transport.name + " " + direction.name + ", 40 ms round trip", kMegabytesPerSecond,
               direction.rate(rig.port(), span), window * 1000 / kDelayMs,
               Target{Target::kAtLeast, share}});
  }
}

void KcpDelay(Table& table) {
  AddDelayedRows(table, kKcp, 128 * 1000, {1s, 4s}, 0.85);
  table.Note("KCP at 40 ms: the reference is its send window, 128 x 1,000 bytes, per 40 ms.");
}

void ReliableUdpDelay(Table& table) {
  AddDelayedRows(table, kReliableUdp, 65536 + 2 * 1420, {16s, 4s}, 0.8);
  table.Note(
      "Reliable UDP at 40 ms: measured after 16 s of growth. The reference is the most that its "
      "window can reach, 64 KiB and two segments of 1,420 bytes, per 40 ms.");
}

struct StreamingCost {
  double bytes_per_second;  // of each device
  double cores;
  double cpu_per_byte;
  double memory;
};

StreamingCost Stream(const Transport& transport, int devices) {
  const Rig rig({transport.device_type, devices});
  const Seconds cpu_before = rig.HostCpu();
  const auto start = Clock::now();
  std::vector<std::future<uint64_t>> viewers;
  for (int device = 0; device < devices; ++device) {
    viewers.push_back(std::async(std::launch::async, WatchVideo, rig.port(device), device, 30s));
  }
  double bytes = 0;
  for (auto& viewer : viewers) bytes += viewer.get();
  const Seconds cpu = rig.HostCpu() - cpu_before;
  const Seconds taken = Clock::now() - start;
  return {bytes / devices / taken.count(), cpu / taken, cpu.count() / bytes, rig.HostMemory()};
}

void Devices(Table& table) {
  constexpr int kFew = 8;
  constexpr int kMany = 64;
  for (const Transport& transport : kTransports) {
    const StreamingCost few = Stream(transport, kFew);
    const StreamingCost many = Stream(transport, kMany);
    const std::string name = "64 devices, " + transport.name + ": ";
    table.Add({name + "each, every byte intact", kMegabitsPerSecond, many.bytes_per_second,
               few.bytes_per_second});
    table.Add({name + "share of a core", kPercent, many.cores, {}, Target{Target::kUnder, 1}});
    table.Add({name + "CPU per byte", kNanosecondsPerByte, many.cpu_per_byte, few.cpu_per_byte,
               Target{Target::kAtMost, 1.5}});
    table.Add({name + "memory per device",
               kMebibytes,
               (many.memory - few.memory) / (kMany - kFew),
               {},
               Target{Target::kAtMost, kMebibyte}});
  }
  table.Note(
      "64 devices: each sends 4 Mbit/s for 30 s, in 25 frames a second and out of step with the "
      "others; a wrong or missing byte ends the run. The reference is the same with 8 devices. "
      "Memory is the difference between the two peaks, divided by 56.");
}

void AddPort(Table& table) {
  constexpr int kDevices = 31;
  for (const Transport& transport : kTransports) {
    const Rig rig({transport.device_type, kDevices});
    table.Add({"AddPort, " + transport.name,
               kMilliseconds,
               Median(rig.add_port_seconds()),
               {},
               Target{Target::kUnder, 0.020}});
  }
  table.Note("AddPort: the median of 31 calls, each of which opens a session with a new device.");
}

void Idle(Table& table) {
  constexpr Seconds kLength = 10s;
  for (const Transport& transport : kTransports) {
    const Rig rig({transport.device_type});
    const auto silent_client = support::Connection::Dial(rig.port());
    std::this_thread::sleep_for(1s);
    const Seconds cpu_before = rig.HostCpu();
    std::this_thread::sleep_for(kLength);
    const std::string name = "idle, " + transport.name + ": ";
    table.Add({name + "share of a core",
               kPercent,
               (rig.HostCpu() - cpu_before) / kLength,
               {},
               Target{Target::kUnder, 0.01}});
    table.Add({name + "resident",
               kMebibytes,
               rig.HostMemory(),
               {},
               Target{Target::kUnder, 20 * kMebibyte}});
  }
  table.Note("Idle: 10 s online, with one session, its port and a silent client.");
}

void Loss(Table& table) {
  for (const Transport& transport : kTransports) {
    for (const int percent : {2, 10}) {
      for (const auto& direction : kDirections) {
        const Rig rig({transport.device_type, /*devices=*/1, percent});
        table.Add(
            {transport.name + " " + direction.name + ", " + std::to_string(percent) + "% loss",
             kMegabytesPerSecond, direction.rate(rig.port(), {500ms, 3s})});
      }
    }
  }
  table.Note(
      "Loss: at random, in each direction, with no added delay. The stand-in's KCP resends early; "
      "the library's, with default parameters, waits for a time-out of at least 100 ms.");
}

struct Group {
  std::string name;
  void (*measure)(Table&);
};
const Group kGroups[] = {{"round-trip", RoundTrip},
                         {"bulk", Bulk},
                         {"kcp-delay", KcpDelay},
                         {"rudp-delay", ReliableUdpDelay},
                         {"devices", Devices},
                         {"add-port", AddPort},
                         {"idle", Idle},
                         {"loss", Loss}};

// All groups for no names, and none when a name is unknown.
std::vector<Group> Choose(const std::vector<std::string>& names) {
  std::vector<Group> chosen;
  for (const Group& group : kGroups) {
    if (names.empty() || std::count(names.begin(), names.end(), group.name))
      chosen.push_back(group);
  }
  if (chosen.size() < names.size()) chosen.clear();
  return chosen;
}

}  // namespace
}  // namespace bench

int main(int argc, char** argv) try {
  const std::vector<bench::Group> groups = bench::Choose({argv + 1, argv + argc});
  if (groups.empty()) {
    std::cerr << "usage: bench";
    for (const bench::Group& group : bench::kGroups) std::cerr << " [" << group.name << "]";
    std::cerr << "\n";
    return 2;
  }
  bench::Table table;
  table.Note(
      "The library, the stand-in cloud with its devices and servers, and the clients run in three "
      "processes. CPU (user and system) and memory (peak resident) are those of the library's "
      "process, with its log going to a file.");
  for (const bench::Group& group : groups) group.measure(table);
  return table.Finish() ? 0 : 1;
} catch (const std::exception& failure) {
  std::cerr << "bench: " << failure.what() << "\n";
  return 2;
}
