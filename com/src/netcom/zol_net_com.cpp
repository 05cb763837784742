#include "netcom/zol_net_com.h"

#include <openssl/crypto.h>

#include <atomic>
#include <boost/make_shared.hpp>
#include <utility>

#include "toolkit/kylog.h"
#include "toolkit/log_tags.h"

namespace zolcloud {
namespace {

using zolbase::CKYGuard;
using zolbase::KYLogPrintf;

constexpr uint64_t kStackSize = 0x100000;
constexpr int32_t kHighestPriority = 10;
constexpr uint32_t kHttpOptions = NetComSession::kKeepAlive | 1;  // the lowest bit has no effect

std::atomic<ZolNetCom::ZolNetComImpl*> g_instance{nullptr};

}  // namespace

ZolNetCom::ZolNetCom() : impl_(ZolNetComImpl::Instance()) {}

ZolNetCom::ZolNetComImpl* ZolNetCom::ZolNetComImpl::Instance() {
  static auto& creation_mutex = *new zolbase::CKYMutex;
  if (ZolNetComImpl* instance = g_instance) return instance;
  CKYGuard guard(creation_mutex);
  if (!g_instance) g_instance = new ZolNetComImpl;
  return g_instance;
}

void ZolNetCom::ZolNetComImpl::DeleteInstance() { delete g_instance.load(); }

ZolNetCom::ZolNetComImpl::ZolNetComImpl()
    : CKYThread("ZolNetComThread", kStackSize, kHighestPriority),
      base_loop_(boost::make_shared<EventLoop>()),
      pool_(boost::make_shared<EventLoopThreadPool>(base_loop_, zolbase::KYGetProcessorNum())),
      tcp_manager_(std::make_unique<TcpManager>(pool_)) {
  // The host may exit while the loop is inside OpenSSL, which must not be torn down under it.
  OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
  ThreadStart();
  pool_->Start();
}

ZolNetCom::ZolNetComImpl::~ZolNetComImpl() {
  Stop();
  g_instance = nullptr;
}

void ZolNetCom::ZolNetComImpl::Stop() {
  CKYGuard guard(stop_mutex_);
  base_loop_->Stop();
  ThreadStop();
  pool_->Stop();
}

uint32_t ZolNetCom::ZolNetComImpl::Run() {
  base_loop_->Run();
  return 0;
}

uint32_t ZolNetCom::ZolNetComImpl::CreateTcpSession(const std::string& address, uint16_t port,
                                                    const std::string& server_name,
                                                    ListenerRef listener) {
  KYLogPrintf(kNetComTag,
              "unsigned int ZolNetCom::ZolNetComImpl::CreateTcpSession(const std::string &addr, "
              "uint16_t port, ZolNetComListener *listener)\n");
  return tcp_manager_->CreateSession(Describe(address, port, server_name, std::move(listener)));
}

uint32_t ZolNetCom::ZolNetComImpl::CreateHttpSession(const std::string& address, uint16_t port,
                                                     const std::string& host_name,
                                                     ListenerRef listener) {
  KYLogPrintf(kNetComTag, "CreateHttpSession1");
  NetComSession descriptor = Describe(address, port, host_name, std::move(listener));
  descriptor.option_mask = kHttpOptions;
  return http_manager_.CreateSession(std::move(descriptor));
}

uint32_t ZolNetCom::ZolNetComImpl::CreateHttpsSession(
    const std::string& address, uint16_t port, const std::string& host_name, ListenerRef listener,
    const std::string& ca_file, const std::string& certificate_file, const std::string& key_file,
    uint32_t tls_mode) {
  NetComSession descriptor = Describe(address, port, host_name, std::move(listener));
  descriptor.option_mask = kHttpOptions;
  descriptor.type_mask = NetComSession::kTls;
  descriptor.ssl_mask = tls_mode;
  descriptor.client_files = {ca_file, certificate_file, key_file};
  return http_manager_.CreateSession(std::move(descriptor));
}

NetComSession ZolNetCom::ZolNetComImpl::Describe(const std::string& address, uint16_t port,
                                                 const std::string& host,
                                                 ListenerRef listener) const {
  NetComSession descriptor(GetNextLoop(), std::move(listener));
  descriptor.address = address;
  descriptor.port = port;
  descriptor.host = host;
  return descriptor;
}

}  // namespace zolcloud
