#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <memory>
#include <string>

#include "netcom/event_loop.h"
#include "netcom/event_loop_thread_pool.h"
#include "netcom/http/http_manager.h"
#include "netcom/mqtt/mqtt_session_manager.h"
#include "netcom/net_com_session.h"
#include "netcom/tcp_manager.h"
#include "toolkit/kymutex.h"
#include "toolkit/kythread.h"

namespace zolcloud {

// A handle on the network facade. It owns nothing, and is valid until the facade is deleted.
class ZolNetCom {
 public:
  class ZolNetComImpl;

  // Creates the facade when there is none.
  ZolNetCom();

  ZolNetComImpl* impl() const { return impl_; }
  ZolNetComImpl* operator->() const { return impl_; }

 private:
  ZolNetComImpl* impl_;
};

// The process's one entry to the network: it runs the base loop on "ZolNetComThread", where every
// callback arrives, and owns the session managers. Any thread unless stated.
class ZolNetCom::ZolNetComImpl : public zolbase::CKYThread {
 public:
  // The running facade, created on first use.
  static ZolNetComImpl* Instance();
  // Stops and deletes the facade, if there is one, once no other thread uses it. The next Instance
  // builds a new one. Not on the loop's thread.
  static void DeleteInstance();

  // Runs the work that is queued, ends the threads, and releases the timers. The managers stay
  // usable, but make no more callbacks. Not on the loop's thread.
  void Stop();

  // Never null. Once stopped, the loop releases whatever it is given.
  const EventLoopPtr& base_loop() const { return base_loop_; }
  // The loop for a new session.
  const EventLoopPtr& GetNextLoop() const { return pool_->GetNextLoop(); }
  TcpManager& tcp_manager() { return *tcp_manager_; }
  HttpManager& http_manager() { return http_manager_; }
  MqttSessionManager& mqtt_manager() { return mqtt_manager_; }

  // A plain TCP connection: its port id, or 0.
  uint32_t CreateTcpSession(const std::string& address, uint16_t port,
                            const std::string& server_name, ListenerRef listener);
  // A keep-alive HTTP session: its port id. The host name is the TLS server name, not the value of
  // the Host header.
  uint32_t CreateHttpSession(const std::string& address, uint16_t port,
                             const std::string& host_name, ListenerRef listener);
  uint32_t CreateHttpsSession(const std::string& address, uint16_t port,
                              const std::string& host_name, ListenerRef listener,
                              const std::string& ca_file, const std::string& certificate_file,
                              const std::string& key_file, uint32_t tls_mode);
  int Publish(uint32_t port_id, const std::string& topic, const std::string& payload) {
    return mqtt_manager_.Publish(port_id, topic, payload);
  }
  int SetPreLen(uint32_t port_id, int32_t room = 0) {
    return tcp_manager_->SetPreLen(port_id, room);
  }

 private:
  ZolNetComImpl();
  ~ZolNetComImpl() override;

  uint32_t OnThread() override { return Run(); }
  uint32_t Run();
  NetComSession Describe(const std::string& address, uint16_t port, const std::string& host,
                         ListenerRef listener) const;

  const EventLoopPtr base_loop_;
  const boost::shared_ptr<EventLoopThreadPool> pool_;
  const std::unique_ptr<TcpManager> tcp_manager_;
  // Their sessions end TCP sessions as they go, so these two are destroyed first.
  HttpManager http_manager_{tcp_manager_.get()};
  MqttSessionManager mqtt_manager_{base_loop_, tcp_manager_.get()};
  zolbase::CKYMutex stop_mutex_;  // held for the length of Stop
};

}  // namespace zolcloud
