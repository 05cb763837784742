#include "signalling/server_resource.h"

#include <boost/make_shared.hpp>
#include <utility>

#include "context/app_client_context.h"
#include "context/discovered_settings.h"
#include "netcom/zol_addr_info.h"
#include "signalling/best_ip_task.h"
#include "signalling/dev_client_mst.h"
#include "signalling/mst_message.h"
#include "signalling/weak_call.h"
#include "toolkit/kylog.h"
#include "toolkit/log_tags.h"

namespace zolcloud {
namespace {

using zolbase::CKYGuard;
using zolbase::KYLogPrintf;

constexpr double kResolveAgainMs = 5000;

}  // namespace

ServerResource::ServerResource()
    : loop_(*AppClientContext::Instance().Loop()), retry_timer_(loop_) {}

int ServerResource::Init(const std::string& url) {
  url_text_ = url;
  const auto parts = SplitHttpUrl(url);
  if (!parts) {
    KYLogPrintf(kAppClientTag, "ServerResource::Init : http url [%s] is error 1!", url.c_str());
    return -1;
  }
  url_ = *parts;
  return StartParseDomain();
}

void ServerResource::Stop() {
  if (stopped_.exchange(true)) return;
  // Queued even on the loop, where the caller may be inside one of our callbacks.
  loop_.QueueInLoop([self = shared_from_this()] {
    self->retry_timer_.Cancel();
    self->best_ip_task_.reset();
    self->queries_.clear();
    self->state_callback_ = nullptr;
  });
}

void ServerResource::Post(std::function<void()> step) {
  if (!stopped_) loop_.RunInLoop(UnlessStopped(std::move(step)));
}

void ServerResource::Queue(std::function<void()> step) {
  if (!stopped_) loop_.QueueInLoop(UnlessStopped(std::move(step)));
}

std::function<void()> ServerResource::UnlessStopped(std::function<void()> step) {
  return [self = shared_from_this(), step = std::move(step)] {
    if (!self->stopped_) step();
  };
}

int ServerResource::StartParseDomain() {
  // The state goes first, so that the resolver's answer cannot overtake it.
  PostState(kResolving);
  if (stopped_) return 0;
  AppClientContext::Instance().Resolver().AsyncParse(url_.host,
                                                     WeakCall(this, &ServerResource::OnAddrInfo));
  return 0;
}

void ServerResource::RetryParseDomain(const char* log_prefix) {
  KYLogPrintf(kAppClientTag,
              "%s Domain name resolution fail, please check net state. "
              "Domain name resolution in 5 seconds.",
              log_prefix);
  retry_timer_.After(kResolveAgainMs, WeakCall(this, &ServerResource::StartParseDomain));
}

void ServerResource::OnAddrInfo(int, const std::vector<std::string>& addresses) {
  Post([this, addresses] {
    if (!addresses.empty()) {
      Probe(addresses);
    } else if (state() != kNotStarted) {
      RetryParseDomain("ServerResource::OnAddrInfo : ");
    }
  });
}

void ServerResource::Probe(const std::vector<std::string>& addresses) {
  retry_timer_.Cancel();
  spare_ips_.clear();
  best_ip_task_ = boost::make_shared<BestIpTask>(WeakCall(this, &ServerResource::OnBestIp));
  best_ip_task_->Start(addresses, url_.port, url_.host);
  PostState(kProbing);
}

void ServerResource::OnBestIp(const std::string& address) {
  if (address.empty() && state() == kChosen) {
    KYLogPrintf(kAppClientTag, "ServerResource::OnBestIp : end find best ip!");
  } else if (address.empty()) {
    RetryParseDomain("ServerResource::OnBestIp :");
  } else if (state() == kProbing) {
    SetCurrentIp(address);
    PostState(kChosen);
    KYLogPrintf(kAppClientTag, "ServerResource::OnBestIp : best ip now is %s!", address.c_str());
  } else {
    spare_ips_.push_back(address);
    KYLogPrintf(kAppClientTag, "ServerResource::OnBestIp : put other best ip in queue %s!",
                address.c_str());
  }
}

int ServerResource::SwitchMstIp() {
  if (state() == kResolving) {
    KYLogPrintf(kAppClientTag, "ServerResource::SwitchMstIp : current state is 1, wait domain!");
    return 0;
  }
  if (spare_ips_.empty()) {
    StartParseDomain();
    SetCurrentIp("");
    KYLogPrintf(
        kAppClientTag,
        "ServerResource::SwitchMstIp : best ip queue is empty, domain name resolution now!");
    return -1;
  }
  SetCurrentIp(spare_ips_.front());
  KYLogPrintf(kAppClientTag, "ServerResource::SwitchMstIp : best ip now is %s!",
              spare_ips_.front().c_str());
  spare_ips_.pop_front();
  return 0;
}

void ServerResource::SetCurrentIp(const std::string& address) {
  const CKYGuard guard(mutex_);
  current_ip_ = address;
}

ServerResource::State ServerResource::state() const {
  const CKYGuard guard(mutex_);
  return state_;
}

void ServerResource::PostState(State state) {
  Post([this, state] { OnState(state); });
}

void ServerResource::OnState(State state) {
  {
    const CKYGuard guard(mutex_);
    state_ = state;
  }
  // A copy, because the subscriber may replace itself.
  if (const StateCallback callback = state_callback_) callback(state);
}

int ServerResource::SubStateCb(StateCallback callback) {
  KYLogPrintf(kAppClientTag, "ServerResource::SubStateCb : loop %p", static_cast<void*>(&loop_));
  // Queued even on the loop: a callback of the host that subscribes again would otherwise be
  // entered inside itself, or inside another callback, and without end if it always does.
  Queue([this, callback = std::move(callback)] { AddStateCb(callback); });
  return 0;
}

void ServerResource::AddStateCb(const StateCallback& callback) {
  state_callback_ = callback;
  if (callback) callback(state());
}

uint32_t ServerResource::Query(uint32_t srv_msk, uint32_t region, QueryCallback callback) {
  uint32_t msg_id = 0;
  std::string address;
  {
    const CKYGuard guard(mutex_);
    if (state_ == kChosen && !stopped_) msg_id = ++query_seq_;
    address = current_ip_;
  }
  KYLogPrintf(kAppClientTag, "ServerResource::Query : srv_msk %x, region %d! state is %s!", srv_msk,
              static_cast<int>(region), msg_id != 0 ? "ok" : "connecting");
  if (msg_id == 0) return 0;

  const std::string envelope = BuildQueryXml(msg_id, srv_msk, region, EntranceQuery::To(url_text_));
  KYLogPrintf(kAppClientTag, "ServerResource::Query");
  // The session is opened on the loop, so that nothing can end the query before it is on record.
  Post([this, msg_id, address, envelope, callback = std::move(callback)] {
    AddMstClient(msg_id, callback).Start(address, url_, envelope);
  });
  return msg_id;
}

std::string ServerResource::BuildQueryXml(uint32_t msg_id, uint32_t srv_msk, uint32_t region,
                                          const EntranceQuery& carried) {
  std::string envelope =
      EncodeMstQuery({msg_id, srv_msk, region, carried.oem, carried.public_ip, carried.client_id});
  KYLogPrintf(kAppClientTag, "xxxxxxx  connent : %s\n", envelope.c_str());
  return envelope;
}

DevClientMst& ServerResource::AddMstClient(uint32_t msg_id, const QueryCallback& callback) {
  auto& client = queries_[msg_id];
  client =
      boost::make_shared<DevClientMst>(WeakCall(this, &ServerResource::Deliver, callback),
                                       WeakCall(this, &ServerResource::CliMstCallback), msg_id);
  return *client;
}

void ServerResource::Deliver(const QueryCallback& callback, uint32_t code,
                             const SrvResourceInfo& info) const {
  if (callback && !stopped_) callback(code, info);
}

void ServerResource::CliMstCallback(uint32_t msg_id, int result) {
  if (result != 0) SwitchMstIp();
  KYLogPrintf(kAppClientTag, "ServerResource::CliMstCallback : %s, delete mst cli[msg_id %x].",
              result == 0 ? "response ok from mst!" : "No response from mst!", msg_id);
  RemoveMstClient(msg_id);
}

}  // namespace zolcloud
