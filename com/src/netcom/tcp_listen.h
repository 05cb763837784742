#pragma once

#include <atomic>
#include <boost/enable_shared_from_this.hpp>
#include <boost/shared_ptr.hpp>
#include <cstdint>

#include "netcom/net_com_session.h"
#include "netcom/netio_event.h"

namespace zolcloud {

class TcpListenNotify {
 public:
  virtual ~TcpListenNotify() = default;

  // On the listening port's loop. The callee takes the descriptor's socket over.
  virtual void OnAccept(NetComSession* /*descriptor*/) {}
};

// A listening port. It accepts on its loop, and is started and stopped from any thread. The notify
// outlives the loop's run.
class TcpListen : public boost::enable_shared_from_this<TcpListen> {
 public:
  TcpListen(NetComSession descriptor, TcpListenNotify* notify);
  ~TcpListen();

  // 0, or -1 when the port cannot be opened or has been opened before.
  int StartListen();
  // Connections are refused, and the port can be opened again, from the moment this returns.
  void StopListen();

  // The port really bound, once started.
  uint16_t GetListenPort() const { return descriptor_.listen_port; }

 private:
  void HandlerFn(int fd, uint32_t events);
  void OnRead();
  void Watch();
  void Close();

  NetComSession descriptor_;  // constant once started
  TcpListenNotify* const notify_;
  const NetioEventPtr event_;
  std::atomic<bool> closed_{true};
};

}  // namespace zolcloud
