#pragma once

#include <atomic>
#include <boost/enable_shared_from_this.hpp>
#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "context/discovered_settings.h"
#include "signalling/app_client_mqtt_notify.h"
#include "signalling/mqtt_session_user.h"
#include "signalling/protocol.h"
#include "signalling/srv_resource_info.h"
#include "signalling/timer_slot.h"

namespace zolcloud {

class ServerResourceInfo;
struct MqttServerSession;

// The signalling link as the host sees it.
enum class ServerState : int32_t { kNotConnected = 2, kConnected = 3 };

// What the connection manager asks of its owner, on the base loop.
class MQTTNotify {
 public:
  virtual ~MQTTNotify() = default;
  // The link failed in TLS, so the certificate files may be stale.
  virtual void OnUpdateCa() {}
};

// Keeps the client connected to the signalling server: chooses the server, opens the link, restarts
// it four times when it fails and then asks the entrance server again. It publishes what its
// sessions send and routes what arrives to the protocol handlers.
// Owned by a shared pointer and made after the context's Init. Its work runs on the base loop.
class MqttConnect : public AppClientMqttNotify, public boost::enable_shared_from_this<MqttConnect> {
 public:
  // The code is 0 when connected, else that of AppClientMqttNotify::OnFail.
  using StateCallback = std::function<void(ServerState state, int32_t code)>;

  // `notify` may be null; otherwise it stays valid until Stop has returned.
  MqttConnect(boost::shared_ptr<ProtocolRegistry> protocols,
              boost::shared_ptr<ServerResourceInfo> resource, MQTTNotify* notify);

  // Before Start.
  void AddSession(const boost::shared_ptr<IMqttSession>& session);

  // These two are called by one thread at a time, and return 0.
  int Start();
  // Waits for the loop, so hold no lock that its work takes. Afterwards nothing reconnects and no
  // callback is made. Call it before the facade goes; on a stopped manager it touches nothing.
  int Stop();

  // These may be called from any thread.
  // True from 300 ms after the link came up until it fails or is stopped.
  bool IsOnline() const { return ust_state_ == UstState::kOnline; }
  // Replaces the callback, without calling it. It runs on the base loop, under no lock.
  void SetStateCallback(StateCallback callback);
  // Has the callback told the present state on the base loop, after the reports queued so far.
  // Every change is reported there too, so the last report is the present state. A stopped
  // manager reports nothing.
  void ReportStateSoon();
  // Publishes on the session's topic; -1 unless the link is connected.
  int SendMsg(IMqttSession& session, const std::string& text);

  // The protocol name and the format: the topic's second and third part. Both are empty when it has
  // fewer than three.
  static std::pair<std::string, std::string> SplitTopic(std::string_view topic);

  // The rest runs on the base loop.
  // 0 when the link is starting or is connected already, else -1.
  int StartUst(const std::string& url, const std::string& server_type);
  void OnOk(uint32_t port_id) override;
  void OnMessage(uint32_t port_id, CNETCOMBuffer* message) override;
  void OnFail(uint32_t port_id, int32_t code) override;
  // The end of a query to the entrance server, which carried `asked`. What the answer names is
  // stored as the answer to that query.
  void OnResource(const EntranceQuery& asked, uint32_t code, const SrvResourceInfo& info);

 private:
  using Record = boost::shared_ptr<MqttServerSession>;
  enum class UstState { kStopped, kStarted, kOnline };

  void StartInLoop();
  void StopInLoop();
  bool stopped() const { return ust_state_ == UstState::kStopped; }
  Record FindRecord(const std::string& name) const;
  int StartConfiguredUst();
  void OnUstOnline();
  void StopTimer();
  void ReportState(ServerState state, int32_t code);

  void RecoverUst(const Record& record, int32_t code);
  void ReStart(const Record& record);

  void OnQuery();
  void OnQueryNatCheck();
  void Query(uint32_t srv_msk, const char* log_prefix);
  bool UseServer(const SrvInfo& server, int32_t timestamp, const EntranceQuery& asked);
  void ReQuery(uint32_t min_ms, uint32_t max_ms, bool natcheck_only);

  const boost::shared_ptr<ProtocolRegistry> protocols_;
  const boost::shared_ptr<ServerResourceInfo> resource_;
  MQTTNotify* const notify_;
  IEventLoop& loop_;
  std::unordered_map<std::string, Record> sessions_;  // by name; only read after Start
  std::atomic<UstState> ust_state_{UstState::kStopped};
  boost::shared_ptr<StateCallback> state_callback_;  // loaded and stored atomically

  // The loop's own. Restarts and queries have a timer each, so that neither displaces the other.
  std::unordered_map<uint32_t, std::set<std::string>> port_names_;
  TimerSlot restart_timer_;
  TimerSlot query_timer_;
  TimerSlot online_timer_;
  uint32_t start_count_ = 0;
  bool re_time_ = false;  // refused credentials have led to a query since the link was last up
  uint32_t re_max_time_ = 0;
  uint32_t re_min_time_ = 0;
};

}  // namespace zolcloud
