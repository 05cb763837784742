#include "p2p/p2p_connect.h"

#include <boost/make_shared.hpp>
#include <utility>

#include "p2p/p2p_manager.h"
#include "toolkit/kylog.h"
#include "toolkit/log_tags.h"

namespace zolcloud {

using zolbase::CKYGuard;
using zolbase::KYLogPrintf;

P2PConnect::P2PConnect(boost::weak_ptr<P2PManager> manager, std::string device_id, uint32_t number)
    : manager_(std::move(manager)), device_id_(std::move(device_id)), number_(number) {}

P2PConnect::~P2PConnect() { KYLogPrintf(kAppClientTag, "P2PConnect::~P2PConnect\n"); }

int P2PConnect::MakeP2PTest(uint32_t app_session_id) {
  test_ = boost::make_shared<P2PTest>(weak_from_this(), app_session_id);
  return 0;
}

PortResult P2PConnect::AddPort(uint32_t channel, uint16_t& local_port, uint32_t wait_ms) {
  PortMapChannlePtr port;
  bool opened = false;
  {
    CKYGuard guard(mutex_);
    const auto found = ports_.find(local_port);
    opened = found == ports_.end();
    port = opened ? OpenPort(channel, local_port) : found->second;
  }
  if (!port) return kPortFailed;
  if (port->channel() != channel) {
    KYLogPrintf(kAppClientTag, "P2PConnect::AddPort ----> port %d is mapped to channel %d!",
                local_port, port->channel());
    return kPortFailed;
  }

  const PortResult result = port->WaitForStatus(wait_ms);
  if (result != kPortOk && opened) DelPort(local_port);
  return result;
}

// Under the lock.
PortMapChannlePtr P2PConnect::OpenPort(uint32_t channel, uint16_t& local_port) {
  if (stopped_) return nullptr;
  const auto port = boost::make_shared<PortMapChannle>(test_, channel);
  if (port->CreatePort(local_port) != 0) return nullptr;
  ports_[local_port] = port;
  // A quick answer, a refusal too, can be here before the port is.
  if (status_) port->SetStatus(*status_);
  KYLogPrintf(kAppClientTag, "==> client port_map_ == %p,loc_port == %d ",
              static_cast<const void*>(&ports_), local_port);
  return port;
}

int P2PConnect::DelPort(uint16_t local_port) {
  CKYGuard guard(mutex_);
  if (const auto entry = ports_.extract(local_port)) entry.mapped()->deletePort();
  return 0;
}

void P2PConnect::Stop() {
  {
    CKYGuard guard(mutex_);
    stopped_ = true;
    for (const auto& [number, port] : std::exchange(ports_, {})) port->deletePort();
  }
  test_->Stop();
}

void P2PConnect::OnRespP2PConnect(const P2PConnectResponsePtr& response) {
  if (response->Succeeded()) {
    KYLogPrintf(kAppClientTag, "P2PConnect::OnRespP2PConnect ----> result ok , start udp test\n");
    test_->Start(response);
  } else if (response->code == "-2") {
    KYLogPrintf(kAppClientTag, "P2PConnect::OnRespP2PConnect ----> result fail,device is Busy\n");
    SetStatus(kPortDeviceBusy);
  } else if (response->code == "-3") {
    KYLogPrintf(kAppClientTag,
                "P2PConnect::OnRespP2PConnect ----> result fail,device is low power\n");
    SetStatus(kPortDeviceLowPower);
  } else {
    KYLogPrintf(kAppClientTag, "P2PConnect::OnRespP2PConnect ----> result fail\n");
    SetStatus(kPortFailed);
  }
}

void P2PConnect::OnSuccess() { SetStatus(kPortOk); }

void P2PConnect::OnTimeout() {
  KYLogPrintf(kAppClientTag, "P2PConnect::OnTimeout ----> delport devid is %s!",
              device_id_.c_str());
  if (const auto manager = manager_.lock()) manager->PostDelPort(shared_from_this(), number_);
}

void P2PConnect::SetStatus(PortResult status) {
  CKYGuard guard(mutex_);
  status_ = status;
  for (const auto& [number, port] : ports_) port->SetStatus(status);
}

}  // namespace zolcloud
