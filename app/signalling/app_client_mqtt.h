#pragma once

#include <atomic>
#include <boost/enable_shared_from_this.hpp>
#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <string>

#include "netcom/mqtt/mqtt_options.h"
#include "netcom/net_com_session.h"
#include "signalling/app_client_mqtt_notify.h"
#include "signalling/timer_slot.h"

namespace zolcloud {

// The handle on one MQTT session at a time: starts and stops it, gives up on a connect after 10 s,
// and reports each outcome. Made by MakeAppClientMqtt after the context's Init. Runs on the base
// loop; Publish and port_id may be called from any thread.
class AppClientMqtt : public ZolNetComListener,
                      public boost::enable_shared_from_this<AppClientMqtt> {
 public:
  enum class State { kNew = 0, kConnecting = 1, kFailed = 3, kConnected = 4, kClosed = 5 };

  explicit AppClientMqtt(AppClientMqttNotify& notify);
  ~AppClientMqtt() override;

  // Stops the previous session and starts another. -1, with no report, when it cannot start, as
  // once the facade has gone.
  int Connect(const std::string& url, const MqttOptions& options = {});
  // Stops the session; nothing more is reported of it. Returns 0.
  int Close();

  // Both return -1 unless the session is connected.
  int Subscribe(const std::string& topic) const;
  int Publish(const std::string& topic, const std::string& payload) const;

  State state() const { return state_; }
  uint32_t port_id() const { return port_id_; }  // 0 without a session

  using ZolNetComListener::OnData;
  void OnResult(IZolNetComSession* session, int result) override;
  void OnData(IZolNetComSession* session, CNETCOMBuffer* message) override;
  void OnDisConnect(IZolNetComSession* session) override;

 private:
  void OnTimeOut();

  AppClientMqttNotify& notify_;
  State state_ = State::kNew;
  std::atomic<uint32_t> port_id_{0};
  TimerSlot connect_timer_;
};

// `notify` stays valid until the link is closed; with null, nobody hears the reports.
boost::shared_ptr<AppClientMqtt> MakeAppClientMqtt(AppClientMqttNotify* notify);

}  // namespace zolcloud
