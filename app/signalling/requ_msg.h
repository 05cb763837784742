#pragma once

#include <string>

#include "context/json.h"

namespace zolcloud {

// The version that every request to the signalling server carries.
inline constexpr char kSdkVersion[] = "v3.2.5.3";

// A complete request to the signalling server.
class IRequMsg {
 public:
  virtual ~IRequMsg() = default;
  // Replaces `text` with the request's JSON.
  virtual void ToString(std::string& text) const = 0;
};

class IRequMsgHeader {
 public:
  virtual ~IRequMsgHeader() = default;
  // Writes the "header" member into the outer object.
  virtual void WriteHeader(JsonWriter& writer) const = 0;
};

// The flag, version, command and client id are always written, the others only when not empty.
struct RequMsgHeader : IRequMsgHeader {
  void WriteHeader(JsonWriter& writer) const override;

  std::string flag = "zolcloud";
  std::string version = "v1.1";
  std::string command;
  std::string seq;
  std::string session;
  std::string userdata;
  std::string client_id;
  std::string client_type;
  std::string client_oem;
  std::string client_app;
};

// Sets the command and our version, and the client block and user data from the settings.
void FillRequestHeader(RequMsgHeader& header, const std::string& command);
// The same, but of the settings it takes only the client id.
void FillBareRequestHeader(RequMsgHeader& header, const std::string& command);

// The frame of every request: the header, then whatever WriteContent adds.
class RequMsg : public IRequMsg {
 public:
  void ToString(std::string& text) const override;

  RequMsgHeader header;

 protected:
  explicit RequMsg(const char* command);

  // Writes the whole member: writer.Object("content", [&] { ... }). By default there is none.
  virtual void WriteContent(JsonWriter&) const {}
};

// Serves as the heartbeat too, under that command.
struct RequMsgUstRegister : RequMsg {
  RequMsgUstRegister() : RequMsg("register") {}
};

struct RequMsgUnRegister : RequMsg {
  RequMsgUnRegister() : RequMsg("unregister") {}
};

}  // namespace zolcloud
