#include "signalling/app_client_mqtt.h"

#include <boost/make_shared.hpp>

#include "context/app_client_context.h"
#include "netcom/mqtt/mqtt_session_manager.h"
#include "netcom/zol_net_com.h"
#include "signalling/weak_call.h"

namespace zolcloud {
namespace {

constexpr double kConnectTimeoutMs = 10000;

// Null once the facade has gone, and its sessions with it.
MqttSessionManager* Sessions() {
  const ZolNetCom* net = AppClientContext::Instance().NetCom();
  return net ? &net->impl()->mqtt_manager() : nullptr;
}

}  // namespace

AppClientMqtt::AppClientMqtt(AppClientMqttNotify& notify)
    : notify_(notify), connect_timer_(*AppClientContext::Instance().Loop()) {}

AppClientMqtt::~AppClientMqtt() { Close(); }

int AppClientMqtt::Connect(const std::string& url, const MqttOptions& options) {
  Close();
  state_ = State::kConnecting;
  MqttSessionManager* sessions = Sessions();
  port_id_ = sessions ? sessions->Start(url, weak_from_this(), options) : 0;
  if (port_id_ == 0) return -1;
  connect_timer_.After(kConnectTimeoutMs, WeakCall(this, &AppClientMqtt::OnTimeOut));
  return 0;
}

int AppClientMqtt::Close() {
  connect_timer_.Cancel();
  if (const uint32_t port_id = port_id_.exchange(0)) {
    if (MqttSessionManager* sessions = Sessions()) sessions->Stop(port_id);
  }
  state_ = State::kClosed;
  return 0;
}

int AppClientMqtt::Subscribe(const std::string& topic) const {
  MqttSessionManager* sessions = Sessions();
  return sessions ? sessions->Subscribe(port_id_, topic) : -1;
}

int AppClientMqtt::Publish(const std::string& topic, const std::string& payload) const {
  MqttSessionManager* sessions = Sessions();
  return sessions ? sessions->Publish(port_id_, topic, payload) : -1;
}

void AppClientMqtt::OnResult(IZolNetComSession*, int result) {
  connect_timer_.Cancel();
  if (result == kMqttResultOk) {
    state_ = State::kConnected;
    notify_.OnOk(port_id_);
  } else {
    state_ = State::kFailed;
    notify_.OnFail(port_id_, result);
  }
}

void AppClientMqtt::OnData(IZolNetComSession*, CNETCOMBuffer* message) {
  notify_.OnMessage(port_id_, message);
}

void AppClientMqtt::OnDisConnect(IZolNetComSession*) {
  connect_timer_.Cancel();
  OnTimeOut();
}

void AppClientMqtt::OnTimeOut() {
  if (state_ == State::kNew || state_ == State::kClosed) return;
  state_ = State::kClosed;  // first, since the report may start the next connect
  notify_.OnFail(port_id_, kMqttResultFailed);
}

boost::shared_ptr<AppClientMqtt> MakeAppClientMqtt(AppClientMqttNotify* notify) {
  static auto& nobody = *new AppClientMqttNotify;
  return boost::make_shared<AppClientMqtt>(notify ? *notify : nobody);
}

}  // namespace zolcloud
