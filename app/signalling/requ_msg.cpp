#include "signalling/requ_msg.h"

#include "context/settings.h"

namespace zolcloud {

void RequMsgHeader::WriteHeader(JsonWriter& writer) const {
  writer.Object("header", [&] {
    writer.Text("flag", flag);
    writer.Text("version", version);
    writer.Text("command", command);
    writer.OptionalText("seq", seq);
    writer.OptionalText("session", session);
    writer.OptionalText("userdata", userdata);  // "user-data" in the server's messages
    writer.Object("client", [&] {
      writer.Text("id", client_id);
      writer.OptionalText("type", client_type);
      writer.OptionalText("oem", client_oem);
      writer.OptionalText("app", client_app);
    });
  });
}

void FillBareRequestHeader(RequMsgHeader& header, const std::string& command) {
  header.command = command;
  header.version = kSdkVersion;
  header.client_id = ReadSetting(setting::kClientId, "zolapp");
}

void FillRequestHeader(RequMsgHeader& header, const std::string& command) {
  FillBareRequestHeader(header, command);
  header.client_app = ReadSetting(setting::kApp, "1001");
  header.client_type = ReadSetting(setting::kAppType, "3");
  header.client_oem = ReadSetting(setting::kOem, kDefaultOem);
  header.userdata = ReadSetting(setting::kUserData);
}

RequMsg::RequMsg(const char* command) {
  header.command = command;
  header.version = kSdkVersion;
}

void RequMsg::ToString(std::string& text) const {
  JsonWriter writer;
  header.WriteHeader(writer);
  WriteContent(writer);
  text = writer.Finish();
}

}  // namespace zolcloud
