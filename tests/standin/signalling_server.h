#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace standin {

// A request as it came from the broker.
struct SignallingRequest {
  std::string topic;
  std::string text;  // untouched, for literal checks
  std::string command;
  std::string client_id;
};

struct P2PConnectRequest {
  std::string client_id;
  std::string devid;
  std::string session_flag;
  int32_t requ_session_id = 0;
  std::string text;  // the whole request
};

// Candidates that are left empty are left out. The device id and session flag are the request's.
struct P2PConnectAnswer {
  std::string code = "0";
  int32_t resp_session_id = 0;  // the device's
  std::vector<std::string> loc_ip;
  uint16_t loc_udpport = 0;
  std::string pub_ip;
  uint16_t pub_udpport = 0;
  std::string utd_pub_ip;  // the relay's
  uint16_t utd_pub_udpport = 0;
  std::string kcp_param;  // a JSON object, such as {"mode":"fast"}
  int32_t tls_dev_port = 0;
  std::string more_members;  // JSON members as they stand, such as "dest-port":[80]
};

// The signalling server's side, as a client of a real broker on loopback. It records every request
// and by default accepts registrations, answers heartbeats and network reports, and leaves
// "p2pconnect" and "sub-device-state" unanswered. When the broker dies it keeps trying to attach
// again. Any thread may call; hooks run on the server's own thread, under no lock.
class SignallingServer {
 public:
  // Each returns the answer, or nothing for none.
  using P2PConnectHook = std::function<std::optional<P2PConnectAnswer>(const P2PConnectRequest&)>;
  // These answer with the JSON of the "content" member; an empty text leaves that member out.
  using SubDeviceStateHook =
      std::function<std::optional<std::string>(const std::vector<std::string>& devids)>;
  using Hook = std::function<std::optional<std::string>(const SignallingRequest&)>;

  // Returns once it is subscribed at the broker's plain port; throws when that does not happen.
  explicit SignallingServer(uint16_t broker_port, const std::string& user = "",
                            const std::string& password = "");
  ~SignallingServer();

  // Whether it is subscribed at this moment.
  bool attached() const;

  // What the default answer to "register" grants, in milliseconds; 30000 at first.
  void SetHeartbeatInterval(int millis);
  void OnP2PConnect(P2PConnectHook hook);
  void OnSubDeviceState(SubDeviceStateHook hook);
  // Replaces the answer to any command.
  void On(const std::string& command, Hook hook);

  // Sends a message to a client. `content` is as for a Hook.
  void Push(const std::string& client_id, const std::string& command, const std::string& content);
  // A "device-state" message; empty texts are left out.
  void PushDeviceState(const std::string& client_id, const std::string& devid,
                       const std::string& state_r, const std::string& state_s,
                       const std::string& usrkey = "");
  // Answers a request that its hook left unanswered.
  void Answer(const P2PConnectRequest& request, const P2PConnectAnswer& answer);
  void Publish(const std::string& topic, const std::string& payload);

  // The requests so far with this command, wills included, oldest first. Each is recorded before
  // its hook runs.
  std::vector<SignallingRequest> Requests(const std::string& command) const;
  // Waits until there are at least `count` of them.
  [[nodiscard]] bool WaitFor(const std::string& command, size_t count = 1) const;

 private:
  class Impl;
  const std::unique_ptr<Impl> impl_;
};

}  // namespace standin
