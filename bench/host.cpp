// Maps one port for each of the site's devices, and then leaves the library to itself.
//
//   bench_host <entrance URL> <devices>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "reports.h"
#include "zolcloud.h"

int main(int argc, char** argv) {
  using namespace std::chrono_literals;
  constexpr int kWaitMs = 20000;
  if (argc != 3) return 2;

  ZOLCLOUD_Init();
  ZOLCLOUD_SetConfig("NET", "ServerUrl", argv[1]);
  ZOLCLOUD_SetConfig("SYS", "ClientId", "bench");
  if (ZOLCLOUD_Start() != ZOLCLOUD_OK) return 1;
  while (ZOLCLOUD_GetUstState() != ZOLCLOUD_UST_CONNECTED) std::this_thread::sleep_for(10ms);
  std::this_thread::sleep_for(200ms);  // the registration is no part of the first AddPort

  std::string report = bench::kHostReport;
  for (int device = 0; device < std::stoi(argv[2]); ++device) {
    unsigned short port = 0;
    unsigned int type = ZOLCLOUD_DEVICE_UNKNOWN;
    unsigned int tls = 0;
    const std::string id = bench::DeviceId(device);
    const auto start = std::chrono::steady_clock::now();
    const int result = ZOLCLOUD_AddPort(id.c_str(), bench::kChannel, &port, &type, &tls, kWaitMs);
    const std::chrono::duration<double> taken = std::chrono::steady_clock::now() - start;
    if (result != ZOLCLOUD_OK) return 1;
    report += std::to_string(port) + " " + std::to_string(taken.count()) + " ";
  }
  std::puts(report.c_str());
  std::fflush(stdout);
  for (;;) pause();
}
