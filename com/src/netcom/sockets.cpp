#include "netcom/sockets.h"

#include "platform/console.h"
#include "platform/socket.h"

namespace zolcloud {
namespace {

void PrintProblem(int line, const std::string& text) {
  platform::WriteStandardOutput("sockets:" + std::to_string(line) + " " + text + "\n");
}

void CheckFamily(const platform::SocketAddress& address, int line) {
  if (!address.IsIp()) PrintProblem(line, "unknown socket family connected");
}

}  // namespace

std::string FormatErrorText(int error) { return platform::ErrorText(error); }

bool SplitHostPort(const std::string& address, std::string& host, std::string& port) {
  if (address.empty()) return false;
  const size_t colon = address.rfind(':');
  if (colon == std::string::npos) {
    PrintProblem(__LINE__, "Address specified error <" + address + ">. Cannot find ':'");
    return false;
  }
  if (colon + 1 == address.size()) return false;

  std::string name = address.substr(0, colon);
  if (!name.empty() && name.front() == '[') {
    if (name.back() != ']') {
      PrintProblem(__LINE__, "Address specified error <" + address + ">. '[' ']' is not pair.");
      return false;
    }
    name = name.substr(1, name.size() - 2);
  }
  if (!name.empty() && name.back() == ']') name.pop_back();
  port = address.substr(colon + 1);
  host = name;
  return true;
}

std::string AddrToIpPort(const platform::SocketAddress& address) {
  CheckFamily(address, __LINE__);
  return address.HostAndPort();
}

std::string AddrToIp(const platform::SocketAddress& address) {
  CheckFamily(address, __LINE__);
  return address.Host();
}

uint16_t GetRemotePort(const platform::SocketAddress& sender) {
  CheckFamily(sender, __LINE__);
  return sender.port();
}

}  // namespace zolcloud
