#pragma once

#include <boost/enable_shared_from_this.hpp>
#include <boost/weak_ptr.hpp>
#include <cstdint>

#include "signalling/mqtt_session_user.h"
#include "signalling/p2p_listener.h"
#include "signalling/protocol.h"
#include "signalling/timer_slot.h"
#include "signalling/ust.h"

namespace zolcloud {

// The signalling client: registers whenever the link comes up, sends heartbeats at the granted
// interval, repeats a refused registration, and passes on the messages about devices.
// Owned by a shared pointer and made after the context's Init. SendMsg may be called from any
// thread, everything else on the base loop.
class AppClientUst : public INetWork,
                     public IMqttSession,
                     public boost::enable_shared_from_this<AppClientUst> {
 public:
  // Both are held weakly, because both lead back to this object.
  AppClientUst(boost::weak_ptr<ProtocolRegistry> protocols, boost::weak_ptr<P2PListener> listener);

  int OnConnect() override;
  int OnDisConnect() override;

  using IMqttSession::SendMsg;
  int SendMsg(const IRequMsg& request) override;
  int OnParse(RespMsgPacket& packet) override;

  static void FillRegister(RequMsgHeader& header);
  static void FillHeartbeat(RequMsgHeader& header);
  static void FillUnRegister(RequMsgHeader& header);

 private:
  void OnReg();
  void OnHeartbeat();
  void OnUnReg();
  void Send(const IRequMsg& request);

  void OnAccepted(const RespMsgContentRegister& answer);
  void OnRefused(const std::string& reason);
  void OnNotifyRegister();
  void OnNotifiedReg();

  const boost::weak_ptr<ProtocolRegistry> protocols_;
  const boost::weak_ptr<P2PListener> listener_;
  IEventLoop& loop_;
  uint32_t refusals_ = 0;          // in a row
  uint32_t pending_notifies_ = 0;  // "notify-register" messages that are waiting out their delay
  TimerSlot heartbeat_timer_;
  TimerSlot retry_timer_;
};

}  // namespace zolcloud
