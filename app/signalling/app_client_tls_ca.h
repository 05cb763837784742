#pragma once

#include <boost/enable_shared_from_this.hpp>
#include <string>

#include "netcom/net_com_session.h"
#include "signalling/http_exchange.h"
#include "toolkit/bytes.h"

namespace zolcloud {

// Hears how a download ended, on the base loop.
class AppClientTlsCaNotify {
 public:
  virtual ~AppClientTlsCaNotify() = default;
  virtual void OnDownloadOk(int /*file_type*/) {}
  virtual void OnDownloadFail(int /*file_type*/) {}
};

// Downloads one signed certificate file at a time and stores it when the signature holds against
// the key in SYS PubKeyPathName. Owned by a shared pointer. Base loop only.
class AppClientTlsCa : public boost::enable_shared_from_this<AppClientTlsCa>,
                       public ZolNetComListener {
 public:
  // The notify may be null, and otherwise outlives every download.
  explicit AppClientTlsCa(AppClientTlsCaNotify* notify);

  // Ends a running download without a report and begins another. 0: exactly one report follows,
  // unless Close comes first. -1: the URL was refused, and none does.
  int Start(const std::string& url, int file_type, const std::string& file_path);
  int Close();

  using ZolNetComListener::OnData;
  void OnResult(IZolNetComSession* session, int result) override;
  void OnData(IZolNetComSession* session, IZolNetComHttpHeadParse* head,
              CNETCOMBuffer* body) override;
  void OnDisConnect(IZolNetComSession* session) override;

 private:
  void SendRequest();
  bool Store(ByteView body) const;
  void OnFail();
  void Report(bool stored);

  AppClientTlsCaNotify& notify_;
  std::string uri_;
  std::string file_path_;
  int file_type_ = 0;
  HttpExchange exchange_;
};

}  // namespace zolcloud
