#pragma once

#include <boost/enable_shared_from_this.hpp>
#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "netcom/event_loop.h"
#include "p2p/device_info.h"
#include "p2p/p2p_connect.h"
#include "p2p/p2p_requests.h"
#include "signalling/p2p_listener.h"
#include "signalling/server_manager.h"
#include "toolkit/kymutex.h"
#include "udp/message.h"

namespace zolcloud {

// Owns the sessions with devices, at most two for each, and what is known of the devices' states.
// Owned by a shared pointer, made after the context's Init and stopped before its UnInit. Any
// thread unless stated. Its callbacks run on the base loop, under no lock.
class P2PManager : public P2PListener, public boost::enable_shared_from_this<P2PManager> {
 public:
  static constexpr uint32_t kMaxChannel = 15;  // a link request has four bits for it
  // The session-closed code that names no channel.
  static constexpr uint32_t kAllSessions = 2;

  using DeviceCallback = std::function<void(const std::string& device_id, uint32_t value)>;

  P2PManager();
  ~P2PManager() override;

  // Both once, before any other thread knows the manager. The hook hears each reported state.
  void SetServerManager(boost::shared_ptr<ServerManager> server_manager);
  void SetDeviceStateHook(DeviceCallback hook);
  // Hears the code of each session that ends, before its ports are closed.
  void SetSessionClosedCallback(DeviceCallback callback);

  // Opens a local port for a channel of the device, and the session first if there is none; blocks
  // until that is up. The arguments are those of ZOLCLOUD_AddPort.
  PortResult AddPort(const std::string& device_id, uint32_t channel, uint16_t& local_port,
                     uint32_t& device_type, uint32_t& tls, uint32_t wait_ms);
  // -1 for a port that is not mapped.
  int DelPort(uint16_t local_port);
  // Has the loop report the session's end and tear it down, unless it has ended already. No AddPort
  // joins it from now on.
  int PostDelPort(const P2PConnectPtr& session, uint32_t number);
  // Ends every session, without the callback, and forgets the devices. It can be used again.
  void Stop();

  // Forgets the devices' states and subscribes to them. The result of the send.
  int SubDeviceState(const std::vector<std::string>& device_ids);
  // The bits of DeviceInfo; 0 for a device never heard of.
  uint32_t GetDeviceState(const std::string& device_id) const;

  // On the base loop.
  void OnResp(RespMsgPacket& packet) override;
  // A path test or an answer to one. On the "KcpServer" thread.
  void OnUdpMsg(const udp::Message& message);

 private:
  bool MarkAddPort(const std::string& device_id, uint32_t device_type);
  void UnmarkAddPort(const std::string& device_id, uint32_t device_type);
  PortResult MapPort(const std::string& device_id, uint32_t channel, uint16_t& local_port,
                     uint32_t& device_type, uint32_t& tls, uint32_t wait_ms);
  PortResult Negotiate(const P2PConnectPtr& session, RequMsgP2PConnect& request,
                       uint16_t& local_port, uint32_t& device_type, uint32_t wait_ms);
  PortResult AddSessionPort(const P2PConnectPtr& session, uint32_t channel, uint16_t& local_port,
                            uint32_t wait_ms);
  void DropPort(const P2PConnectPtr& session);
  int SendUstMsg(const IRequMsg& request) const;

  // These are called under the lock.
  P2PConnectPtr FindSession(const std::string& device_id, uint32_t channel,
                            uint32_t device_type) const;
  P2PConnectPtr CreateSession(const std::string& device_id, uint32_t channel,
                              RequMsgContentP2PConnect& request);
  std::optional<std::string> MakeSessionFlag(const std::string& device_id);
  uint32_t MakeRequestId();

  // On the base loop.
  void OnDelPort(const P2PConnectPtr& session, uint32_t number);
  void OnDelPort(const std::string& device_id);
  void ReportSessionClosed(const std::string& device_id, uint32_t code);
  void TearDown(const P2PConnectPtr& session);
  // Whether the session has not been torn down yet. Under mutex_.
  bool IsLive(const P2PConnectPtr& session) const;
  void OnP2PConnect(const P2PConnectResponsePtr& response);
  void OnDeviceState(const RespMsgContentGetDeviceState& content);
  void OnSubDeviceState(const RespMsgContentSubDeviceState& content);

  // Makes an entry for a device that has none.
  boost::shared_ptr<DeviceInfo> GetDeviceInfo(const std::string& device_id);
  int DelDeviceInfos(const std::vector<std::string>& device_ids);

  const EventLoopPtr loop_;
  boost::shared_ptr<ServerManager> server_manager_;
  DeviceCallback device_state_hook_ = [](const std::string&, uint32_t) {};

  mutable zolbase::CKYMutex mutex_;  // guards the rest; taken before a session's own lock
  DeviceCallback session_closed_;
  // A session is in the next two maps until it is torn down, and under its key until its end has
  // been posted.
  std::unordered_map<uint32_t, P2PConnectPtr> by_request_id_;
  std::unordered_map<std::string, P2PConnectPtr> by_flag_;
  std::unordered_map<std::string, P2PConnectPtr> by_key_;
  std::unordered_map<uint16_t, P2PConnectPtr> ports_;  // those that AddPort has handed out
  std::unordered_map<std::string, boost::shared_ptr<DeviceInfo>> devices_;
  std::unordered_set<std::string> in_progress_;  // devices of unknown type with an AddPort running
  uint32_t flag_counter_ = 0;
  uint32_t request_counter_ = 0;
};

}  // namespace zolcloud
