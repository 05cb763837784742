#pragma once

#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>
#include <cstdint>

#include "netcom/event_loop_thread_pool.h"
#include "netcom/net_com_session.h"
#include "netcom/session_table.h"
#include "netcom/tcp_listen.h"

namespace zolcloud {

class TcpSession;

// Owns every TCP listening port and connection, each under a port id. Any thread, also from a
// callback. No operation calls a listener or waits for the loop, so callers may hold their own
// locks. It is destroyed after its loops have stopped.
class TcpManager : public TcpListenNotify {
 public:
  static constexpr uint32_t kSendTimeoutMs = 5000;

  // Accepted connections run on the pool's loops.
  explicit TcpManager(boost::weak_ptr<EventLoopThreadPool> pool);
  ~TcpManager() override;

  // Listens for plain TCP on the descriptor's address and listen_port (0: any free port). The port
  // id, or 0 on failure.
  uint32_t CreateListen(NetComSession&& descriptor);
  // 0 for an unknown id.
  uint16_t GetListenPort(uint32_t port_id);
  // Frees the port at once; its connections stay. An accept that is under way on the loop ends
  // before any work that is posted to the loop after this call.
  int DeleteListen(uint32_t port_id);

  // Connects to the descriptor's address and port, looking a name up on this thread; or takes the
  // descriptor's socket over. The port id, or 0 with no callback. A session stays, also after it
  // has failed, until DeleteSession; one whose listener has gone closes and leaves by itself.
  uint32_t CreateSession(NetComSession&& descriptor);
  // Drops the queued buffers. Bytes that have been written still reach the peer.
  int DeleteSession(uint32_t port_id);
  // Makes the session's close, whenever it comes, a reset, so that its peer sees the stream cut.
  // 0, or -1 for an unknown id.
  int SetAbortiveClose(uint32_t port_id);

  // Sends on this thread, waiting up to kSendTimeoutMs for the peer, and holds up no other session
  // meanwhile. The length; -2 on time-out or -13 on error, after which part of the bytes may be
  // missing from the stream; -1 for an unknown id. Use only one form of SendData on a session.
  // An error also ends the session, behind the bytes that it has yet to read.
  int SendData(uint32_t port_id, const void* data, int32_t length);
  // Takes a reference to the buffer, for the loop to write. 0, or -1 for an unknown id.
  int SendData(uint32_t port_id, CZOLDataBuffer* buffer);

  // Pauses or resumes reading. The peer's close waits behind its unread bytes.
  int SetRecvState(uint32_t port_id, bool on);
  // Leaves `room` free bytes in front of each chunk that the session reads from now on, where its
  // listener can write a head without a copy. 0 for a session, else -1.
  int SetPreLen(uint32_t port_id, int32_t room = 0);

  void OnAccept(NetComSession* descriptor) override;

 private:
  using SessionPtr = boost::shared_ptr<TcpSession>;

  SessionPtr AddSession(NetComSession descriptor);
  SessionPtr FindSessionToSend(uint32_t port_id);

  const boost::weak_ptr<EventLoopThreadPool> pool_;
  PortIdCounter ids_;
  SessionTable<TcpSession> sessions_{PortKind::kTcpSession, &ids_};
  SessionTable<TcpListen> listens_{PortKind::kTcpListen, &ids_};
};

}  // namespace zolcloud
