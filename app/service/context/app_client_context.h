#pragma once

#include <atomic>
#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

#include "context/config.h"
#include "context/discovered_settings.h"
#include "context/thread_pool.h"
#include "context/zols_config_json.h"
#include "toolkit/kymutex.h"

namespace zolcloud {

class EventLoop;
class NetComKcp;
class ZolAddrInfo;
class ZolNetCom;

// What the signalling and P2P layers share. There is one, never destroyed: the settings and the
// device versions outlast any number of Init and UnInit pairs. Init and UnInit are called by one
// thread at a time, which is not one of ours; everything else from any thread.
class AppClientContext {
 public:
  // The protocol version of a device that has not answered a path test yet.
  static constexpr int32_t kUnknownDevVersion = 9;

  static AppClientContext& Instance();

  // Brings up the network facade, a KCP server that is not bound yet, the task pool and the
  // resolver. Does nothing when they are up.
  void Init();
  // Stops the task pool and the resolver, deletes the facade with the work pending on its loop,
  // and releases the KCP server. Stop the users of these first. Harmless to repeat.
  void UnInit();

  IZOLConfig& Config() { return config_->Store(); }  // settings.h is the usual way in
  // The same settings, with the record of the entrance server's answers among them.
  DiscoveredSettings& Discovered() { return discovered_; }
  ThreadPool& TaskPool() { return task_pool_; }
  ZolAddrInfo& Resolver() { return *resolver_; }
  ZolsConfigJson& TransportConfig() { return transport_config_; }

  // Null before Init and after UnInit, and valid for as long as any of our threads runs.
  ZolNetCom* NetCom() { return net_com_; }
  EventLoop* Loop() { return loop_; }  // the facade's base loop
  boost::shared_ptr<NetComKcp> Kcp() { return boost::atomic_load(&kcp_); }

  int32_t GetDevVersion(const std::string& device_id);
  void SetDevVersion(const std::string& device_id, int32_t version);

 private:
  AppClientContext();
  ~AppClientContext() = delete;

  ThreadPool task_pool_;
  const std::unique_ptr<IConfig> config_;
  DiscoveredSettings discovered_;
  const std::unique_ptr<ZolAddrInfo> resolver_;
  ZolsConfigJson transport_config_;

  std::atomic<ZolNetCom*> net_com_{nullptr};  // owned
  std::atomic<EventLoop*> loop_{nullptr};
  boost::shared_ptr<NetComKcp> kcp_;  // loaded and stored atomically

  zolbase::CKYMutex versions_mutex_;  // guards dev_versions_; nothing is called under it
  std::unordered_map<std::string, int32_t> dev_versions_;
};

}  // namespace zolcloud
