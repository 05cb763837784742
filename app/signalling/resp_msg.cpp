#include "signalling/resp_msg.h"

#include <unordered_map>

namespace zolcloud {
namespace {

class IRespMsgConnentCreate {
 public:
  virtual ~IRespMsgConnentCreate() = default;
  virtual std::unique_ptr<IRespMsgContent> Create() const = 0;
};

template <typename Content>
class ContentCreator : public IRespMsgConnentCreate {
 public:
  std::unique_ptr<IRespMsgContent> Create() const override { return std::make_unique<Content>(); }
};

using IRespMsgRegConnentCreate = ContentCreator<RespMsgContentRegister>;
using IRespMsgP2PConnentCreate = ContentCreator<RespMsgContentP2PConnect>;
using IRespMsgStateConnentCreate = ContentCreator<RespMsgContentGetDeviceState>;
using IRespMsgSubStateConnentCreate = ContentCreator<RespMsgContentSubDeviceState>;

using Creators = std::unordered_map<std::string, std::unique_ptr<IRespMsgConnentCreate>>;

Creators InitRespMsgCreators() {
  Creators creators;
  creators[kRegisterCommand] = std::make_unique<IRespMsgRegConnentCreate>();
  creators[kP2PConnectCommand] = std::make_unique<IRespMsgP2PConnentCreate>();
  creators[kDeviceStateCommand] = std::make_unique<IRespMsgStateConnentCreate>();
  creators[kSubDeviceStateCommand] = std::make_unique<IRespMsgSubStateConnentCreate>();
  return creators;
}

std::unique_ptr<IRespMsgContent> CreateContent(const std::string& command) {
  // Never destroyed: a message may arrive while the host exits.
  static const auto& creators = *new Creators(InitRespMsgCreators());
  const auto found = creators.find(command);
  return found == creators.end() ? std::make_unique<IRespMsgContent>() : found->second->Create();
}

}  // namespace

void RespMsgHeader::ParseJson(const JsonObject& header) {
  header.Read("flag", flag);
  header.Read("version", version);
  header.Read("command", command);
  header.Read("seq", seq);
  header.Read("user-data", user_data);
  header.Read("session", session);
}

void RespMsgPacket::ParseJson(std::string_view text) {
  const JsonObject root = JsonObject::Parse(text);
  header.ParseJson(root.Object("header"));
  if (const JsonObject object = root.Object("content")) {
    content = CreateContent(header.command);
    content->ParseJson(object);
  }
}

}  // namespace zolcloud
