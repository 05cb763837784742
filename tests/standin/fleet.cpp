#include "standin/fleet.h"

#include <map>
#include <mutex>
#include <optional>
#include <utility>

namespace standin {

struct Fleet::State {
  std::optional<P2PConnectAnswer> Answer(const P2PConnectRequest& request) {
    std::unique_lock lock(mutex);
    P2PConnectAnswer answer;
    if (const auto found = devices.find(request.devid); found != devices.end()) {
      Device& device = found->second;
      answer.resp_session_id = device.AddSession(request.session_flag, request.requ_session_id);
      answer.loc_ip = {Device::address(Path::kLan)};
      answer.loc_udpport = device.port(Path::kLan);
      answer.pub_ip = Device::address(Path::kDirect);
      answer.pub_udpport = device.port(Path::kDirect);
      answer.utd_pub_ip = Device::address(Path::kRelay);
      answer.utd_pub_udpport = device.port(Path::kRelay);
    } else {
      answer.code = "-1";
    }
    const Adjuster adjust = adjuster;
    lock.unlock();
    if (adjust && !adjust(request, answer)) return std::nullopt;
    return answer;
  }

  std::mutex mutex;  // guards the rest
  std::map<std::string, Device> devices;
  Adjuster adjuster;
};

Fleet::Fleet(SignallingServer& signalling) : state_(std::make_shared<State>()) {
  signalling.OnP2PConnect(
      [state = state_](const P2PConnectRequest& request) { return state->Answer(request); });
}

Device& Fleet::Add(const std::string& device_id, const DeviceOptions& options) {
  const std::lock_guard lock(state_->mutex);
  return state_->devices.try_emplace(device_id, options).first->second;
}

void Fleet::Adjust(Adjuster adjuster) {
  const std::lock_guard lock(state_->mutex);
  state_->adjuster = std::move(adjuster);
}

}  // namespace standin
