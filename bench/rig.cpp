#include "rig.h"

#include <csignal>
#include <ctime>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "reports.h"

namespace bench {
namespace {

std::string Sibling(const char* program) {
  return std::filesystem::read_symlink("/proc/self/exe").replace_filename(program);
}

// The rest of the line in which `lead` stands.
std::optional<std::string> LineAfter(const std::string& text, const std::string& lead) {
  const size_t begin = text.find(lead);
  const size_t end = text.find('\n', begin);
  if (end == std::string::npos) return std::nullopt;
  return text.substr(begin + lead.size(), end - begin - lead.size());
}

std::istringstream AwaitReport(const support::ChildProcess& program, const std::string& lead) {
  const auto deadline = Clock::now() + support::kPatience;
  while (program.Running() && Clock::now() < deadline) {
    if (const auto report = LineAfter(program.Output(), lead)) return std::istringstream(*report);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  throw std::runtime_error(lead + "did not come up:\n" + program.Output());
}

}  // namespace

Rig::Site::~Site() {
  Signal(SIGTERM);
  Wait();
}

Rig::Rig(const RigOptions& options)
    : site_({Sibling("bench_site"), std::to_string(options.devices),
             std::to_string(options.device_type), std::to_string(options.loss_percent),
             std::to_string(options.delay_ms)}) {
  std::string entrance_url;
  AwaitReport(site_, kSiteReport) >> entrance_url >> server_port_;
  host_.emplace(std::vector{Sibling("bench_host"), entrance_url, std::to_string(options.devices)});
  std::istringstream report = AwaitReport(*host_, kHostReport);
  for (int device = 0; device < options.devices; ++device) {
    report >> ports_.emplace_back() >> add_port_seconds_.emplace_back();
  }
}

Seconds Rig::HostCpu() const {
  clockid_t clock;
  timespec used;
  if (clock_getcpuclockid(host_->pid(), &clock) != 0 || clock_gettime(clock, &used) != 0) {
    throw std::runtime_error("the host has ended");
  }
  return std::chrono::seconds(used.tv_sec) + std::chrono::nanoseconds(used.tv_nsec);
}

double Rig::HostMemory() const {
  const std::string status = support::ReadFile("/proc/" + std::to_string(host_->pid()) + "/status");
  const auto kibibytes = LineAfter(status, "VmHWM:");
  if (!kibibytes) throw std::runtime_error("the host has ended");
  return 1024 * std::stod(*kibibytes);
}

}  // namespace bench
