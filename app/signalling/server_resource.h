#pragma once

#include <atomic>
#include <boost/enable_shared_from_this.hpp>
#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "signalling/srv_resource_info.h"
#include "signalling/timer_slot.h"
#include "signalling/url.h"
#include "toolkit/kymutex.h"

namespace zolcloud {

class BestIpTask;
class DevClientMst;
struct EntranceQuery;

// The client's handle on the entrance server: resolves its name, keeps the addresses that answer,
// and runs queries against the current one, moving on to the next when a query gets no answer.
// Owned by a shared pointer, and stopped before it is dropped. Any thread may call; the work and
// all callbacks run on the base loop, with no lock held.
class ServerResource : public boost::enable_shared_from_this<ServerResource> {
 public:
  enum State { kNotStarted = 0, kResolving = 1, kProbing = 2, kChosen = 3 };
  using StateCallback = std::function<void(int state)>;

  ServerResource();

  // Begins to look for the server. -1 for a URL that is neither "http://" nor "https://".
  int Init(const std::string& url);
  // The URL that Init was given.
  const std::string& url() const { return url_text_; }
  // Ends the search and all queries for good; no further callback begins.
  void Stop();

  // Replaces the one subscriber, which is soon called with the current state, never inside this
  // call. Returns 0.
  int SubStateCb(StateCallback callback);

  // Asks for the servers of the mask. Returns the query's message id, and then the callback is
  // called once, never inside this call; or 0 while no address is chosen, with no callback.
  uint32_t Query(uint32_t srv_msk, uint32_t region, QueryCallback callback);

  // The resolver's answer: the addresses of the server's name, none when the look-up failed.
  void OnAddrInfo(int request_id, const std::vector<std::string>& addresses);

 private:
  int StartParseDomain();
  void RetryParseDomain(const char* log_prefix);
  void Probe(const std::vector<std::string>& addresses);
  void OnBestIp(const std::string& address);
  int SwitchMstIp();
  void SetCurrentIp(const std::string& address);

  State state() const;
  void PostState(State state);
  void OnState(State state);
  void AddStateCb(const StateCallback& callback);

  static std::string BuildQueryXml(uint32_t msg_id, uint32_t srv_msk, uint32_t region,
                                   const EntranceQuery& carried);
  DevClientMst& AddMstClient(uint32_t msg_id, const QueryCallback& callback);
  void Deliver(const QueryCallback& callback, uint32_t code, const SrvResourceInfo& info) const;
  void CliMstCallback(uint32_t msg_id, int result);
  void RemoveMstClient(uint32_t msg_id) { queries_.erase(msg_id); }

  // Runs a step on the loop, at once when this is the loop, unless Stop comes first. This object
  // is kept alive for it.
  void Post(std::function<void()> step);
  // The same, but always after the loop's present work, also when this is the loop.
  void Queue(std::function<void()> step);
  std::function<void()> UnlessStopped(std::function<void()> step);

  IEventLoop& loop_;
  Url url_;  // these two are set by Init, before any other thread looks
  std::string url_text_;
  std::atomic<bool> stopped_{false};

  mutable zolbase::CKYMutex mutex_;  // guards the next three; nothing is called under it
  State state_ = kNotStarted;
  std::string current_ip_;
  uint32_t query_seq_ = 0;

  // The loop's own.
  std::deque<std::string> spare_ips_;
  StateCallback state_callback_;
  boost::shared_ptr<BestIpTask> best_ip_task_;
  std::unordered_map<uint32_t, boost::shared_ptr<DevClientMst>> queries_;
  TimerSlot retry_timer_;
};

// Holds the entrance-server resource of the running service. Any thread.
class ServerResourceInfo {
 public:
  // Null until the service has started.
  boost::shared_ptr<ServerResource> Get() const { return boost::atomic_load(&resource_); }
  // Returns the resource that it replaces.
  boost::shared_ptr<ServerResource> Exchange(boost::shared_ptr<ServerResource> resource) {
    return boost::atomic_exchange(&resource_, std::move(resource));
  }
  // ServerResource::Query; 0 also when there is no resource yet.
  uint32_t Query(uint32_t srv_msk, uint32_t region, QueryCallback callback) const {
    const auto resource = Get();
    return resource ? resource->Query(srv_msk, region, std::move(callback)) : 0;
  }

 private:
  boost::shared_ptr<ServerResource> resource_;
};

}  // namespace zolcloud
