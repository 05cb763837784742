#include "signalling/resp_msg_content.h"

#include "context/zols_config_json.h"
#include "platform/console.h"

namespace zolcloud {
namespace {

// Without a list of keys, each device has the default one.
void ReadUserKeys(const JsonObject& state, size_t device_count, std::vector<std::string>& keys) {
  if (!state.Read("usrkey", keys)) keys.insert(keys.end(), device_count, kDefaultUserKey);
}

}  // namespace

void IRespMsgContent::ParseJson(const JsonObject&) {
  platform::WriteStandardOutput("IRespMsgContent::ParseJson is not overwrite !\n");
}

void IRespMsgContent::ParseResult(const JsonObject& result) {
  result.Read("code", code);
  result.Read("extcode", extcode);
  result.Read("extmsg", extmsg);
}

void RespMsgContentRegister::ParseJson(const JsonObject& content) {
  ParseResult(content.Object("result"));
  content.Read("expire", expire);
  ParseHeartbeat(content.Object("heartbeat"));
}

void RespMsgContentRegister::ParseHeartbeat(const JsonObject& heartbeat) {
  heartbeat.Read("interval", heartbeat_interval);
}

std::unique_ptr<IRespMsgContent> RespMsgContentRegister::Clone() const {
  return std::make_unique<RespMsgContentRegister>(*this);
}

void RespMsgContentP2PConnect::ParseJson(const JsonObject& content) {
  ParseResult(content.Object("result"));
  content.Read("devid", devid);
  content.Read("session-flag", session_flag);
  content.Read("resp-session-id", resp_session_id);
  content.Read("nettype", nettype);
  content.Read("netsubtype", netsubtype);
  content.Read("pub-ip", pub_ip);
  content.Read("pub-udpport", pub_udpport);
  content.Read("loc-udpport", loc_udpport);
  content.Read("loc-ip", loc_ip);
  content.Read("connect-mode", connect_mode);
  content.Read("force-trans-type", force_trans_type);
  content.Read("utd-pub-ip", utd_pub_ip);
  content.Read("utd-pub-udpport", utd_pub_udpport);
  content.Read("dest-ip", dest_ip);
  content.Read("dest-port", dest_port);
  ReadKcpParam(content, KcpTuning::kEveryMode, kcp_param);
  content.Object("appTrans").Read("tlsDevPort", tls_dev_port);
}

std::unique_ptr<IRespMsgContent> RespMsgContentP2PConnect::Clone() const {
  return std::make_unique<RespMsgContentP2PConnect>(*this);
}

void RespMsgContentGetDeviceState::ParseJson(const JsonObject& content) {
  ParseResult(content.Object("result"));
  content.Read("state-r", state_r);
  content.Read("state-s", state_s);
  content.Read("devid", devid);
  if (!content.Read("usrkey", usrkey)) usrkey = kDefaultUserKey;
}

std::unique_ptr<IRespMsgContent> RespMsgContentGetDeviceState::Clone() const {
  return std::make_unique<RespMsgContentGetDeviceState>(*this);
}

void RespMsgContentSubDeviceState::ParseJson(const JsonObject& content) {
  ParseResult(content.Object("result"));

  const JsonObject state_r = content.Object("state-r");
  state_r.Read("register", registered);
  state_r.Read("unregister", unregistered);
  ReadUserKeys(state_r, registered.size(), registered_keys);

  const JsonObject state_s = content.Object("state-s");
  state_s.Read("aonline", online);
  state_s.Read("aoffline", offline);
  ReadUserKeys(state_s, online.size(), online_keys);

  content.Read("awaken-id", awaken_id);
  content.Read("types", types);
  content.Read("devices", devices);
}

std::unique_ptr<IRespMsgContent> RespMsgContentSubDeviceState::Clone() const {
  return std::make_unique<RespMsgContentSubDeviceState>(*this);
}

}  // namespace zolcloud
