#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "context/json.h"
#include "signalling/resp_msg_content.h"

namespace zolcloud {

// The commands whose messages have a content class.
inline constexpr char kRegisterCommand[] = "register";
inline constexpr char kP2PConnectCommand[] = "p2pconnect";
inline constexpr char kDeviceStateCommand[] = "device-state";
inline constexpr char kSubDeviceStateCommand[] = "sub-device-state";

class IRespMsgHeader {
 public:
  virtual ~IRespMsgHeader() = default;
  virtual void ParseJson(const JsonObject& header) = 0;
};

struct RespMsgHeader : IRespMsgHeader {
  void ParseJson(const JsonObject& header) override;

  std::string flag = "zolcloud";
  std::string version = "v1.1";
  std::string command;
  std::string seq;
  std::string session;
  std::string user_data;
};

// One message from the signalling server. Whatever the command, the content may be missing; a text
// that is not a JSON object leaves the command empty too.
struct RespMsgPacket : IRespMsg {
  void ParseJson(std::string_view text);
  void Parse(std::string_view text) override { ParseJson(text); }

  // Null when there is no content of that class.
  template <typename Content>
  const Content* ContentAs() const {
    return dynamic_cast<const Content*>(content.get());
  }
  // The same, but the content leaves the packet, so it can outlive it.
  template <typename Content>
  std::unique_ptr<Content> TakeContent() {
    if (!ContentAs<Content>()) return nullptr;
    return std::unique_ptr<Content>(static_cast<Content*>(content.release()));
  }

  RespMsgHeader header;
  std::unique_ptr<IRespMsgContent> content;  // its class follows from the header's command
};

}  // namespace zolcloud
