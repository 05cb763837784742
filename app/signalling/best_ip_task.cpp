#include "signalling/best_ip_task.h"

#include <algorithm>
#include <utility>

#include "context/app_client_context.h"
#include "netcom/zol_net_com.h"
#include "signalling/weak_call.h"
#include "toolkit/kylog.h"
#include "toolkit/log_tags.h"

namespace zolcloud {
namespace {

constexpr double kProbeMs = 10000;

}  // namespace

BestIpTask::BestIpTask(Report report)
    : report_(std::move(report)), timer_(*AppClientContext::Instance().Loop()) {}

BestIpTask::~BestIpTask() { CloseAll(); }

void BestIpTask::Start(const std::vector<std::string>& addresses, uint16_t port,
                       const std::string& host) {
  wanted_ = std::min(wanted_, addresses.size());
  for (const std::string& address : addresses) {
    zolbase::KYLogPrintf(kAppClientTag, "BestIpTask::Start ip is %s.", address.c_str());
    if (const ZolNetCom* net = AppClientContext::Instance().NetCom())
      probes_.insert((*net)->CreateTcpSession(address, port, host, weak_from_this()));
  }
  timer_.After(kProbeMs, WeakCall(this, &BestIpTask::OnTimeOut));
}

void BestIpTask::OnResult(IZolNetComSession* session, int result) {
  const std::string address = session->GetAddr();
  CloseSession(session->GetPortId());
  if (result != kConnected) return;
  report_(address);
  if (--wanted_ == 0) OnTimeOut();
}

void BestIpTask::CloseSession(uint32_t port_id) {
  probes_.erase(port_id);
  if (const ZolNetCom* net = AppClientContext::Instance().NetCom())
    (*net)->tcp_manager().DeleteSession(port_id);
}

void BestIpTask::OnTimeOut() {
  CloseAll();
  report_("");
}

void BestIpTask::CloseAll() {
  timer_.Cancel();
  while (!probes_.empty()) CloseSession(*probes_.begin());
}

}  // namespace zolcloud
