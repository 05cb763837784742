#pragma once

#include <functional>
#include <memory>
#include <string>

#include "standin/device.h"
#include "standin/signalling_server.h"

namespace standin {

// The devices that a signalling server knows. It answers "p2pconnect" for each of them with its
// three paths, and refuses any other device id with "-1". Any thread may call.
class Fleet {
 public:
  // May change an answer before it goes; false holds it back for good.
  using Adjuster = std::function<bool(const P2PConnectRequest&, P2PConnectAnswer&)>;

  explicit Fleet(SignallingServer& signalling);

  // The device lives at least as long as this object.
  Device& Add(const std::string& device_id, const DeviceOptions& options = {});
  void Adjust(Adjuster adjuster);

 private:
  struct State;
  const std::shared_ptr<State> state_;  // shared with the server's hook
};

}  // namespace standin
