#pragma once

#include <boost/enable_shared_from_this.hpp>
#include <cstdint>
#include <string>

#include "netcom/net_com_session.h"
#include "signalling/timer_slot.h"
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
// the key in SYS PubKeyPathName. Owned by a shared pointer, used on the base loop only, and closed
// before it is dropped.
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
  void OnResult(NetComSession* session, int result) override;
  void OnData(NetComSession* session, IZolNetComHttpHeadParse* head, CNETCOMBuffer* body) override;
  void OnDisConnect(NetComSession* session) override;

 private:
  void SendRequest();
  bool Rsa_verify(ByteView body) const;
  void OnFail();

  AppClientTlsCaNotify& notify_;
  std::string uri_;
  uint32_t port_id_ = 0;
  TimerSlot timer_;
  std::string file_path_;
  int file_type_ = 0;
};

}  // namespace zolcloud
