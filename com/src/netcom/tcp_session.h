#pragma once

#include <atomic>
#include <boost/enable_shared_from_this.hpp>
#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <deque>
#include <functional>

#include "netcom/data_buffer.h"
#include "netcom/net_com_session.h"
#include "netcom/netio_event.h"
#include "netcom/packet_framer.h"
#include "netcom/zol_socket.h"
#include "toolkit/kymutex.h"

namespace zolcloud {

// One TCP connection, plain or TLS, driven by its descriptor's loop, where every private step and
// every callback runs. It reports a failure once and then waits to be closed.
class TcpSession : private CZOLSocketTCP, public boost::enable_shared_from_this<TcpSession> {
 public:
  // Takes over the descriptor's socket, if it has one. `release` takes the session out of its
  // manager; it is called on the loop, once, when the session ends with nobody to delete it.
  TcpSession(NetComSession descriptor, std::function<void()> release);
  ~TcpSession() override;

  uint32_t port_id() const { return descriptor_.port_id; }

  // One of these two, once. OpenConnect runs on the creator's thread, and gives false, with no
  // report, when the connect cannot begin. OpenAccept runs on the loop and calls the listener.
  bool OpenConnect();
  void OpenAccept();

  // The rest may be called from any thread, and never call the listener.
  int32_t SendNow(const void* data, int32_t length, uint32_t timeout_ms);
  void QueueSend(DataBufferPtr buffer);
  void SetRecvState(bool on);
  // Each chunk read from now on reaches the listener with this many free bytes in front of it.
  void SetRoomInFront(int32_t size) { room_in_front_ = size; }
  // Ends the callbacks. The loop closes the socket, once no SendNow is under way.
  void BeginClose();
  // Makes the close that follows a reset: the stream that the peer gets has been cut.
  void SetAbortiveClose() { abortive_ = true; }

 private:
  enum class State { kClosed, kConnecting, kHandshaking, kConnected, kFailed };
  enum class Reading { kByDefault, kOn, kOff };

  void ConfigureTls();
  void HandlerFn(int fd, uint32_t events);
  void Step(uint32_t events);
  void Abort();
  void FinishConnect();
  void OnHandshakeStep(int32_t result);
  void ReportOpened();
  void FailOpen(int result);

  void Transfer(uint32_t events);
  void OnRead();
  void ReadChunk();
  void ReadPackets(ZolPacketMode& mode);
  bool ReadInto(CZOLDataBuffer& buffer);
  void Deliver(CNETCOMBuffer* data);
  void OnWrite();
  void OnSendFailed();
  void Disconnect();
  void CloseOrphan();

  void PostUpdateEvents();
  void UpdateEvents();
  uint32_t WantedEvents();
  uint32_t ReadWaitsFor() const;
  uint32_t WriteWaitsFor() const;
  bool IsReading() const { return reading_ != Reading::kOff; }
  bool IsLive() const { return state_ == State::kConnected && !closing_; }
  bool HasInput() const;
  DataBufferPtr OldestQueued();
  boost::shared_ptr<ZolNetComListener> Listener() const;

  void PostClose();
  void CloseInLoop();

  NetComSession descriptor_;
  const NetioEventPtr event_;
  const bool outgoing_;
  std::atomic<State> state_{State::kClosed};
  std::atomic<Reading> reading_{Reading::kByDefault};
  std::atomic<bool> closing_{false};  // set under mutex_
  std::atomic<bool> abortive_{false};

  uint32_t handshake_waits_for_ = kNoEvent;
  bool broken_ = false;  // the connection is lost, but what it brought is still to be read
  int32_t written_ = 0;  // of the oldest queued buffer
  std::function<void()> release_;
  DataBufferPtr scratch_;
  std::atomic<int32_t> room_in_front_{0};
  PacketFramer framer_;

  zolbase::CKYMutex send_mutex_;  // keeps each SendNow in one piece; the loop never takes it
  zolbase::CKYMutex mutex_;       // guards the rest; a leaf
  std::deque<DataBufferPtr> send_queue_;
  int senders_ = 0;  // calls of SendNow that are using the socket
};

}  // namespace zolcloud
