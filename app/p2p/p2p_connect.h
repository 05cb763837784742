#pragma once

#include <boost/enable_shared_from_this.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

#include "p2p/p2p_test.h"
#include "p2p/port_map_channle.h"
#include "toolkit/kymutex.h"

namespace zolcloud {

class P2PManager;

// One session with one device. It owns the path test and the local ports, and turns the outcome of
// the negotiation and of the tests into results for the callers who wait. Owned by a shared
// pointer; any thread unless stated.
class P2PConnect : public P2PTestNotify, public boost::enable_shared_from_this<P2PConnect> {
 public:
  // `number` is the channel whose AddPort opens the session.
  P2PConnect(boost::weak_ptr<P2PManager> manager, std::string device_id, uint32_t number);
  ~P2PConnect() override;

  // Once, before any other thread knows the session. Returns 0.
  int MakeP2PTest(uint32_t app_session_id);

  const std::string& device_id() const { return device_id_; }
  uint32_t number() const { return number_; }
  P2PTest& test() const { return *test_; }

  // Opens a port for the channel, or takes the one that it has, and waits under no lock until the
  // session is up. A port that the call opened is closed again when it fails.
  PortResult AddPort(uint32_t channel, uint16_t& local_port, uint32_t wait_ms);
  // Returns 0, also for a port that the session does not have.
  int DelPort(uint16_t local_port);
  // Closes every port, ends every wait and stops the test, for good.
  void Stop();

  // On the base loop.
  void OnRespP2PConnect(const P2PConnectResponsePtr& response);

  void OnSuccess() override;
  void OnTimeout() override;

 private:
  PortMapChannlePtr OpenPort(uint32_t channel, uint16_t& local_port);
  void SetStatus(PortResult status);

  const boost::weak_ptr<P2PManager> manager_;
  const std::string device_id_;
  const uint32_t number_;
  P2PTestPtr test_;

  zolbase::CKYMutex mutex_;  // guards the rest; taken before the path test's and the facade's locks
  std::optional<PortResult> status_;  // none until the device has answered or refused
  bool stopped_ = false;
  std::unordered_map<uint16_t, PortMapChannlePtr> ports_;
};

using P2PConnectPtr = boost::shared_ptr<P2PConnect>;

}  // namespace zolcloud
