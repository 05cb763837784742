#include "signalling/app_client_tls_ca.h"

#include "context/settings.h"
#include "netcom/data_buffer.h"
#include "platform/file.h"
#include "signalling/signed_file.h"
#include "signalling/weak_call.h"
#include "toolkit/kylog.h"
#include "toolkit/log_tags.h"

namespace zolcloud {
namespace {

using zolbase::KYLogPrintf;

constexpr double kReplyMs = 60000;

AppClientTlsCaNotify& Nobody() {
  static auto& nobody = *new AppClientTlsCaNotify;
  return nobody;
}

}  // namespace

AppClientTlsCa::AppClientTlsCa(AppClientTlsCaNotify* notify)
    : notify_(notify ? *notify : Nobody()) {}

int AppClientTlsCa::Start(const std::string& url, int file_type, const std::string& file_path) {
  Close();
  const auto parts = SplitHttpUrl(url);
  if (!parts || parts->path.empty()) {
    KYLogPrintf(kAppClientTag, "AppClientTlsCa::Start >> http addr [%s] is error %d!", url.c_str(),
                parts ? 2 : 1);
    return -1;
  }
  uri_ = parts->path;
  file_path_ = file_path;
  file_type_ = file_type;
  KYLogPrintf(kAppClientTag, "AppClientTlsCa::Starts >> ip:port[%s:%u] & uri: %s.",
              parts->host.c_str(), unsigned{parts->port}, uri_.c_str());

  // The server is not verified: our CA file may be the stale one, and the content is signed.
  const uint32_t port_id =
      exchange_.Open(parts->host, *parts, ReadTlsFiles("/var/data"), kTlsClient, weak_from_this(),
                     WeakCall(this, &AppClientTlsCa::OnFail));
  KYLogPrintf(kAppClientTag, "AppClientTlsCa::Start >> CreateHttpSession OK. portid_: %x", port_id);
  return 0;
}

int AppClientTlsCa::Close() {
  exchange_.Close();
  return 0;
}

void AppClientTlsCa::OnResult(IZolNetComSession*, int result) {
  KYLogPrintf(kAppClientTag, "AppClientTlsCa::OnResult >> result: %d!", result);
  result == 0 ? SendRequest() : OnFail();
}

void AppClientTlsCa::SendRequest() {
  KYLogPrintf(kAppClientTag, "AppClientTlsCa::SendRequest >> !");
  exchange_.Send(uri_.c_str(), "application/json;charset=utf-8", nullptr, "", kReplyMs);
}

void AppClientTlsCa::OnData(IZolNetComSession*, IZolNetComHttpHeadParse*, CNETCOMBuffer* body) {
  const ByteView bytes = body ? body->Readable() : ByteView();
  KYLogPrintf(kAppClientTag, "AppClientTlsCa::OnData >> len: %d!", static_cast<int>(bytes.size()));
  Report(Store(bytes));
}

bool AppClientTlsCa::Store(ByteView body) const {
  const auto file = DecodeSignedFile(body);
  if (!file) {
    KYLogPrintf(kAppClientTag, "Delimiter \\r\\n\\r\\n not found in the downloaded data.\n");
    return false;
  }
  if (!Rsa_verify(*file, ReadSetting(setting::kPubKeyPathName))) return false;
  if (!platform::ReplaceFileDurably(file_path_, file->content.AsText())) {
    KYLogPrintf(kAppClientTag, "Unable to open file");
    KYLogPrintf(kAppClientTag, "Failed to save certificate\n");
    return false;
  }
  KYLogPrintf(kAppClientTag, "Save_certificate_to_file success!\n");
  return true;
}

void AppClientTlsCa::OnDisConnect(IZolNetComSession* session) {
  KYLogPrintf(kAppClientTag, "AppClientTlsCa::OnDisConnect >> code: %d!",
              static_cast<int>(session->GetState()));
  OnFail();  // whatever the status: a body would have ended the download already
}

void AppClientTlsCa::OnFail() {
  KYLogPrintf(kAppClientTag, "AppClientTlsCa::OnFail!");
  Report(false);
}

void AppClientTlsCa::Report(bool stored) {
  Close();
  stored ? notify_.OnDownloadOk(file_type_) : notify_.OnDownloadFail(file_type_);
}

}  // namespace zolcloud
