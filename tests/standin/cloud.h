#pragma once

#include <memory>
#include <string>

#include "standin/entrance_server.h"
#include "standin/nat_check_server.h"
#include "standin/signalling_server.h"
#include "support/mosquitto.h"

namespace standin {

// The whole service on free loopback ports, running for as long as this object lives: a broker
// with the signalling server attached, a NAT-check server, and an entrance server that names both.
// A client needs only entrance_url() and an id. Throws when something does not start.
class Cloud {
 public:
  Cloud();

  std::string entrance_url() const { return entrance_.url(); }

  support::Mosquitto& broker() { return broker_; }
  SignallingServer& signalling() { return signalling_; }
  NatCheckServer& nat_check() { return nat_check_; }
  EntranceServer& entrance() { return entrance_; }

 private:
  support::Mosquitto broker_;
  SignallingServer signalling_;
  NatCheckServer nat_check_;
  EntranceServer entrance_;
};

}  // namespace standin
