// The far side: the stand-in cloud, and devices with the traffic server behind their channel.
//
//   bench_site <devices> <device type> <loss in percent> <round-trip delay in ms>

#include <signal.h>

#include <iostream>
#include <string>

#include "reports.h"
#include "standin/cloud.h"
#include "standin/fleet.h"
#include "support/scripted_server.h"
#include "traffic.h"

int main(int argc, char** argv) {
  if (argc != 5) return 2;
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  standin::DeviceOptions options;
  options.version = std::stoi(argv[2]);
  standin::Impairment impairment;
  impairment.loss = std::stoi(argv[3]) / 100.0;
  impairment.delay = std::chrono::milliseconds(std::stoi(argv[4]) / 2);

  const support::ScriptedServer server(bench::ServeTraffic);
  standin::Cloud cloud;
  standin::Fleet fleet(cloud.signalling());
  for (int index = 0; index < std::stoi(argv[1]); ++index) {
    standin::Device& device = fleet.Add(bench::DeviceId(index), options);
    device.SetChannel(bench::kChannel, server.port());
    device.Impair(impairment);
  }
  std::cout << bench::kSiteReport << cloud.entrance_url() << " " << server.port() << std::endl;

  // Ends in order, so that the broker's folder goes too.
  int received = 0;
  return sigwait(&stop, &received);
}
