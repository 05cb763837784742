#pragma once

#include <cstdint>

#include "toolkit/bytes.h"
#include "udp/dev_connect.h"

namespace zolcloud {

// One local TCP client, as the path test drives it. SetDevConnect is called on the base loop, the
// rest on the "KcpServer" thread, except that OnDevConnect(kLinkCut) also comes on the base loop
// when the session is lost; none under a lock.
class IClientConnect {
 public:
  virtual ~IClientConnect() = default;

  virtual void SetDevConnect(IDevConnectPtr dev_connect) = 0;
  // The length, or a negative result when not all of the bytes were sent.
  virtual int SendToClient(ByteView bytes) = 0;
  // Whether the link has room for more of the client's bytes.
  virtual void SetReadable(bool readable) = 0;
  // The results of OnDevConnect besides 0, the link is up.
  static constexpr int kLinkEnded = -1;  // refused, closed or lost
  static constexpr int kLinkCut = -2;    // ended while bytes from the device may be missing

  // After a result other than 0 the stream has ended, and a later one changes nothing.
  virtual void OnDevConnect(int result) = 0;
};

}  // namespace zolcloud
