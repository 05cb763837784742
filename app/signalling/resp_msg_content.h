#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "context/json.h"
#include "udp/kcp_param.h"

namespace zolcloud {

// The "content" of a message from the signalling server. This base stands for the content of a
// command that has no class of its own. An absent member leaves its field as it was.
struct IRespMsgContent {
  virtual ~IRespMsgContent() = default;

  virtual void ParseJson(const JsonObject& content);
  // A copy of the same class; null for this base.
  virtual std::unique_ptr<IRespMsgContent> Clone() const { return nullptr; }

  void ParseResult(const JsonObject& result);
  bool Succeeded() const { return code == "0"; }

  std::string code;
  std::string extcode;
  std::string extmsg;
};

// The answer to "register".
struct RespMsgContentRegister : IRespMsgContent {
  void ParseJson(const JsonObject& content) override;
  std::unique_ptr<IRespMsgContent> Clone() const override;
  void ParseHeartbeat(const JsonObject& heartbeat);

  std::string expire;             // decimal text
  double heartbeat_interval = 0;  // milliseconds
};

// The answer to "p2pconnect": where the device may be reached.
struct RespMsgContentP2PConnect : IRespMsgContent {
  void ParseJson(const JsonObject& content) override;
  std::unique_ptr<IRespMsgContent> Clone() const override;

  std::string devid;
  std::string session_flag;
  int32_t resp_session_id = 0;  // the device's
  int32_t nettype = 0;
  int32_t netsubtype = 0;
  std::string pub_ip;
  std::vector<std::string> loc_ip;
  std::vector<std::string> connect_mode;
  std::string force_trans_type;
  std::string utd_pub_ip;  // the relay's
  uint16_t pub_udpport = 0;
  uint16_t loc_udpport = 0;
  uint16_t utd_pub_udpport = 0;
  std::vector<std::string> dest_ip;
  std::vector<uint16_t> dest_port;
  KcpParam kcp_param;
  int32_t tls_dev_port = 0;
};

// The user key of a device for which the server names none.
inline constexpr char kDefaultUserKey[] = "loc_def";

// "device-state": the server pushes a change of one device.
struct RespMsgContentGetDeviceState : IRespMsgContent {
  void ParseJson(const JsonObject& content) override;
  std::unique_ptr<IRespMsgContent> Clone() const override;

  std::string state_r;  // registration state
  std::string state_s;  // online state
  std::string devid;
  std::string usrkey;
};

// The answer to "sub-device-state". Lists that belong together may still differ in length.
struct RespMsgContentSubDeviceState : IRespMsgContent {
  void ParseJson(const JsonObject& content) override;
  std::unique_ptr<IRespMsgContent> Clone() const override;

  // "state-r": "register", "unregister" and "usrkey"
  std::vector<std::string> registered;
  std::vector<std::string> unregistered;
  std::vector<std::string> registered_keys;
  // "state-s": "aonline", "aoffline" and "usrkey"
  std::vector<std::string> online;
  std::vector<std::string> offline;
  std::vector<std::string> online_keys;

  std::string awaken_id;
  std::vector<std::string> devices;
  std::vector<std::string> types;
};

}  // namespace zolcloud
