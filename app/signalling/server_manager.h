#pragma once

#include <boost/enable_shared_from_this.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>
#include <cstdint>
#include <string>
#include <vector>

#include "signalling/ca_update_connect.h"
#include "signalling/mqtt_connect.h"
#include "signalling/nat_check_client.h"
#include "signalling/p2p_listener.h"
#include "signalling/server_resource.h"
#include "signalling/timer_slot.h"
#include "toolkit/bytes.h"
#include "toolkit/kymutex.h"

namespace zolcloud {

// The cloud side of the client: finds the servers, keeps the signalling link, measures the NAT
// every hour and reports it, and updates the certificates. Owned by a shared pointer and made
// after the context's Init. Any thread may call, also from inside a callback.
class ServerManager : public MQTTNotify, public boost::enable_shared_from_this<ServerManager> {
 public:
  // The listener gets the signalling responses that concern devices.
  explicit ServerManager(boost::weak_ptr<P2PListener> listener);
  ~ServerManager() override;

  // Begins with the entrance server in NET ServerUrl, first forgetting the servers that an answer
  // to another query named. Returns 0.
  int Start();
  // Ends the signalling link, the NAT checks and a running certificate update. The entrance server
  // still answers queries, and a new update works. It waits for the loop, so hold no lock that the
  // loop's work takes.
  void GoOffline();
  // Goes offline and stops the rest too. Call it before the network facade goes, even when Start
  // never was (a certificate update may run); afterwards the manager can be dropped at any time.
  void Stop();

  // The entrance server; null before Start.
  boost::shared_ptr<ServerResource> resource() const { return holder_->Get(); }
  MqttConnect& mqtt_connect() const { return *mqtt_connect_; }
  CaUpdateConnect& ca_update() const { return *ca_update_; }
  const ProtocolRegistry& protocols() const { return *protocols_; }

  // Our address as the NAT-check server last saw it: empty and 0 until it has answered.
  std::string public_ip() const;
  uint16_t public_port() const;

  // Takes any whole application datagram, and drops all but a reply to the running NAT check.
  void OnNatCheckDatagram(ByteView datagram);

  void OnUpdateCa() override;

 private:
  // The steps of the NAT check's cycle, in their order.
  void GetLocalAddrTable();
  void OnCheckNet();
  void OnCheckOk(const NatCheckResult& result);
  void ScheduleCheckNet();

  // Makes this the cycle's next step, on the base loop, unless the manager is stopped.
  void After(double delay_ms, void (ServerManager::*step)());
  // Under the lock.
  void SetProber(boost::shared_ptr<NatCheckClient> prober);

  const boost::shared_ptr<ProtocolRegistry> protocols_;
  const boost::shared_ptr<ServerResourceInfo> holder_;
  const boost::shared_ptr<MqttConnect> mqtt_connect_;
  const boost::shared_ptr<CaUpdateConnect> ca_update_;

  mutable zolbase::CKYMutex mutex_;  // guards the rest; taken before the prober's lock
  bool running_ = false;
  std::vector<std::string> local_ips_;
  boost::shared_ptr<NatCheckClient> prober_;
  std::string public_ip_;
  uint16_t public_port_ = 0;
  TimerSlot timer_;
};

}  // namespace zolcloud
