#pragma once

#include <atomic>
#include <boost/shared_ptr.hpp>
#include <cstdint>

#include "p2p/p2p_manager.h"
#include "service/app_client_listener.h"
#include "signalling/server_manager.h"
#include "udp/message.h"
#include "udp/net_com_kcp.h"

namespace zolcloud {

// The object behind the exported functions: it brings the context and the two managers up, binds
// the UDP port, and takes it all down again. Init, Start, Stop and UnInit are called by one thread
// at a time, which is not one of ours; the accessors by any thread between Init and UnInit.
class AppClientService {
 public:
  enum State { kUninitialised = 0, kInitialised = 1, kStarted = 2, kStopping = 3 };

  // The listener outlives the service's UnInit.
  explicit AppClientService(AppClientListener& listener) : listener_(listener) {}
  AppClientService(const AppClientService&) = delete;
  AppClientService& operator=(const AppClientService&) = delete;
  ~AppClientService();

  // These three return 0. Once stopped, the service can only be uninitialised.
  int Init();
  int Stop();
  int UnInit();
  // -1, with nothing changed, when a required setting is missing, the service has been started
  // before, or no UDP port can be bound.
  int Start();

  // Ends every session and all signalling in whatever state, so that no call is left waiting.
  void StopManagers();
  // For a process that is exiting: UnInit no longer lingers.
  void SkipPauses() { pause_ms_ = 0; }

  State state() const { return state_; }
  P2PManager& p2p_manager() const { return *p2p_manager_; }
  ServerManager& server_manager() const { return *server_manager_; }

 private:
  static bool CheckConfig();
  bool BindUdpPort();
  int ClassifyUdpDatagram(const udp::Message& message, uint32_t& conv) const;
  void OnUdpMessage(const udp::Message& message);

  AppClientListener& listener_;
  std::atomic<State> state_{kUninitialised};
  uint32_t pause_ms_ = 1000;  // lets the last messages leave before the network goes
  boost::shared_ptr<ServerManager> server_manager_;
  boost::shared_ptr<P2PManager> p2p_manager_;
  NetComKcpPtr kcp_;
};

}  // namespace zolcloud
