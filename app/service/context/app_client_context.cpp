#include "context/app_client_context.h"

#include <boost/make_shared.hpp>

#include "netcom/zol_addr_info.h"
#include "netcom/zol_net_com.h"
#include "udp/net_com_kcp.h"

namespace zolcloud {

AppClientContext& AppClientContext::Instance() {
  static auto& context = *new AppClientContext;
  return context;
}

AppClientContext::AppClientContext()
    : config_(std::make_unique<CZOLConfig::CZOLConfigImpl>()),
      discovered_(config_->Store()),
      resolver_(std::make_unique<ZolAddrInfo>()) {
  resolver_->ThreadStart();
}

void AppClientContext::Init() {
  if (!net_com_) {
    net_com_ = new ZolNetCom;
    loop_ = NetCom()->impl()->base_loop().get();
  }
  if (!Kcp()) boost::atomic_store(&kcp_, boost::make_shared<NetComKcp>());
  task_pool_.Start();
  resolver_->ThreadStart();
}

void AppClientContext::UnInit() {
  task_pool_.Stop();
  resolver_->Stop();

  // Every thread ends before anything that its work may reach goes away.
  if (const ZolNetCom* net = NetCom()) net->impl()->Stop();
  if (const auto kcp = Kcp()) kcp->Shutdown();

  loop_ = nullptr;
  if (const std::unique_ptr<ZolNetCom> net{net_com_.exchange(nullptr)}) {
    ZolNetCom::ZolNetComImpl::DeleteInstance();
  }
  boost::atomic_store(&kcp_, {});
}

int32_t AppClientContext::GetDevVersion(const std::string& device_id) {
  zolbase::CKYGuard guard(versions_mutex_);
  const auto found = dev_versions_.find(device_id);
  return found == dev_versions_.end() ? kUnknownDevVersion : found->second;
}

void AppClientContext::SetDevVersion(const std::string& device_id, int32_t version) {
  zolbase::CKYGuard guard(versions_mutex_);
  dev_versions_[device_id] = version;
}

}  // namespace zolcloud
