// Fetches a file from a stand-in device, through the example host, with curl.
//
//   demo <example program> <log file>

#include <csignal>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <string>

#include "standin/cloud.h"
#include "standin/fleet.h"
#include "support/child_process.h"
#include "support/streams.h"

namespace {

constexpr char kDeviceId[] = "ZOL0CAMERA01";
constexpr int kChannel = 1;
constexpr size_t kFileSize = 5'000'000;

// Throws instead of exiting, so that destructors run and main can still save the example's output.
void Require(bool holds, const std::string& otherwise) {
  if (!holds) throw std::runtime_error(otherwise);
}

// The address that the example prints once the device has answered.
std::string WaitForAddress(const support::ChildProcess& host) {
  const std::string lead = " is at ";
  Require(support::WaitUntil([&] { return host.Output().find(lead) != std::string::npos; }),
          "the example got no port");
  const std::string output = host.Output();
  const size_t begin = output.find(lead) + lead.size();
  return output.substr(begin, output.find('\n', begin) - begin);
}

void Fetch(support::ChildProcess& host, const std::string& file) {
  const std::string address = WaitForAddress(host);
  std::cout
      << "3. The example has found the cloud, registered and tested the paths to the device.\n"
      << "   Channel " << kChannel << " is now at " << address << ".\n";

  const support::TempDir downloads;
  const std::string url = "http://" + address + "/recording";
  // With --fail an HTTP error status becomes a nonzero exit, which the check below relies on. The
  // --noproxy star keeps a proxy set in the environment from taking the request.
  support::ChildProcess curl({"curl", "--silent", "--show-error", "--fail", "--noproxy", "*", "-o",
                              downloads.Path("got"), url});
  const bool fetched = curl.Wait() == 0;
  Require(fetched, "curl failed: " + curl.Output());
  // curl's exit status says that the transfer ended well, not that the bytes are the ones served.
  Require(support::ReadFile(downloads.Path("got")) == file, "the file has changed on its way");
  std::cout << "4. curl " << url << " got all " << file.size() << " bytes, intact.\n";

  // An exit status of 0 after the interrupt shows that the example handled the signal and ran its
  // own shutdown.
  host.Signal(SIGINT);
  Require(host.Wait() == 0, "the example did not end cleanly");
  std::cout << "5. The example was interrupted and has shut down.\n";
}

}  // namespace

// The outer handler takes failures of the setup, such as a wrong argument count, when there is no
// output to save yet.
int main(int argc, char** argv) try {
  Require(argc == 3, "usage: demo <example program> <log file>");
  // Flushes after each write, so that progress appears at once even through a pipe.
  std::cout << std::unitbuf;

  standin::Cloud cloud;
  std::cout << "1. A stand-in cloud is up, with its entrance at " << cloud.entrance_url() << ".\n";

  const std::string file = support::SeededText(kFileSize, 1);
  // The handler refers to file without copying it, so file is declared first and outlives the
  // server.
  const support::ScriptedServer web([&](support::Connection& peer) {
    if (support::ReadHttpRequest(peer)) peer.Write(support::HttpResponse(200, file));
  });
  standin::Fleet fleet(cloud.signalling());
  fleet.Add(kDeviceId).SetChannel(kChannel, web.port());
  std::cout << "2. A stand-in device, " << kDeviceId << ", has a web server behind channel "
            << kChannel << ".\n";

  // Declared after the cloud, the web server and the fleet, so it is destroyed before the servers
  // it talks to.
  support::ChildProcess host(
      {argv[1], cloud.entrance_url(), "demo-viewer", kDeviceId, std::to_string(kChannel)});
  int result = 0;
  // Caught here, while host still exists, so that its output reaches the log file after a failure
  // too.
  try {
    Fetch(host, file);
  } catch (const std::exception& failure) {
    std::cerr << "demo: " << failure.what() << "\n";
    result = 1;
  }
  std::ofstream(argv[2]) << host.Output();
  std::cout << "The library's log is in " << argv[2] << ".\n";
  return result;
} catch (const std::exception& failure) {
  std::cerr << "demo: " << failure.what() << "\n";
  return 1;
}
