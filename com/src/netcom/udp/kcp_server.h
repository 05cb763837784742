#pragma once

#include <boost/shared_ptr.hpp>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "netcom/event_loop.h"
#include "netcom/event_loop_thread.h"
#include "platform/socket_address.h"
#include "toolkit/bytes.h"
#include "toolkit/kyevent.h"
#include "toolkit/kymutex.h"
#include "toolkit/kythread.h"
#include "udp/message.h"
#include "udp/transport_conn.h"
#include "udp/udp_server.h"

namespace zolcloud::kcp {

// A classifier's result for a datagram that belongs to no conversation.
inline constexpr int kApplicationDatagram = 100;

// Gives kApplicationDatagram, or the link kind of a transport datagram and its conversation.
using ConvClassifier = std::function<int(const udp::MessagePtr& message, uint32_t& conv)>;

// Owns the UDP port and every conversation on it. Its own thread, "KcpServer", runs the datagram
// handler, the connections and their callbacks, with no lock held; one that blocks delays them all.
//
// The setters, Start, Stop and Shutdown are the owner's: one thread at a time, and none of the
// server's own. Everything else may be called from any thread.
class KcpServer : public zolbase::CKYThread {
 public:
  static constexpr size_t kDatagramCapacity = 1472;
  // Datagrams beyond this many that wait for a pass are dropped, as a full socket would.
  static constexpr size_t kMaxWaitingDatagrams = 8192;

  KcpServer();            // starts the server loop
  ~KcpServer() override;  // shuts down

  // Only while the server is not running.
  void SetMessageHandler(udp::MessageHandler handler) { handler_ = std::move(handler); }
  void SetConvClassifier(ConvClassifier classifier) { classifier_ = std::move(classifier); }
  void SetHeadLen(size_t length) { head_length_ = length; }

  // The classifier's rule for datagrams that begin with a UdpDatagramHead. Reliable UDP names no
  // conversation, so it is found by the sender's address, or is 0.
  int ClassifyByHead(const udp::Message& message, uint32_t& conv) const;

  // Binds the port, 0 for any, and starts to receive. False when it cannot be bound.
  bool Start(uint16_t port);
  // Unbinds the port. No handler or callback is running afterwards. The conversations stay, and
  // go on after another Start.
  void Stop();
  // Stops for good, the server loop too. From then on any thread may destroy the server.
  void Shutdown();

  const EventLoopPtr& loop() const { return loop_thread_.loop(); }
  // kInvalidSocket and 0 while no port is bound.
  platform::Socket first_socket() const;
  uint16_t port() const;
  // Of the socket bound last: AF_INET6 where it serves both families.
  int family() const;

  // Sends one datagram from the first socket. True when all of it was taken.
  bool SendTo(const platform::SocketAddress& to, ByteView datagram) const;

  // The monotonic time in milliseconds before which every received datagram has been handled. It
  // falls behind the clock while a callback holds the thread up.
  uint64_t HandledUntil() const;

  // Changes of the tables take effect in the order of the calls, a little later. A conv that is
  // already in the table keeps its connection; its addresses go when it is erased.
  void InsertKcpConn(const IKcpConnPtr& conn);
  void EraseKcpConnConv(uint32_t conv);
  // From now on reliable-UDP datagrams from `address`, a numeric "ip:port", belong to the conv;
  // where several convs share the address, to the one that holds the datagram's receiver, else to
  // the one registered last.
  void UpdateConv(uint32_t conv, const std::string& address);
  // Lets the conversation send on the relay socket or the first, which with one port are the same.
  void SetConnSocket(uint32_t conv, bool relay);

  // One pass of the "KcpServer" thread. Returns how many milliseconds the next one can wait.
  uint32_t Process();
  // Takes received datagrams for the next pass.
  void OnRecvMessages(EventLoop* loop, udp::MessageList& batch);

 protected:
  uint32_t OnThread() override;

 private:
  struct TableChange {
    uint32_t conv;
    IKcpConnPtr conn;  // null to erase
  };

  void InsertKcpConnLoop(const IKcpConnPtr& conn);
  void EraseKcpConnConvLoop(uint32_t conv);
  void UpdateConvLoop(uint32_t conv, const std::string& address);
  bool ApplyTableChanges();
  bool DispatchReceived();
  void FindKcpConnProc(uint32_t conv, const udp::MessagePtr& message);
  void LogStray(uint32_t conv);
  IKcpConnPtr FindConn(uint32_t conv) const;
  uint32_t FindConvByAddress(const platform::SocketAddress& sender, uint32_t receiver_id) const;
  void SetFirstSocket(platform::Socket socket, int family);

  udp::MessageHandler handler_;
  ConvClassifier classifier_ = [](const udp::MessagePtr&, uint32_t&) { return -1; };
  size_t head_length_ = 0;
  std::unique_ptr<udp::Server> udp_server_;
  uint64_t stray_second_ends_ = 0;
  uint32_t stray_lines_ = 0;  // logged in that second
  // Ends the wait between two passes. Connections, which may outlive the server, share it.
  const std::shared_ptr<zolbase::CKYEvent> wake_;

  // Guards the two below. Held across a send, so that the socket is not closed under it. A leaf.
  mutable zolbase::CKYMutex socket_mutex_;
  platform::Socket first_socket_ = platform::kInvalidSocket;
  int family_ = AF_UNSPEC;

  // Guards the three below; a leaf. Passes alone change conns_, so they read it without the lock.
  mutable zolbase::CKYMutex table_mutex_;
  std::unordered_map<uint32_t, IKcpConnPtr> conns_;
  // The convs of each address, the latest last. IPv4 keys are not mapped.
  std::map<platform::SocketAddress, std::vector<uint32_t>> convs_by_address_;
  std::vector<TableChange> changes_;

  mutable zolbase::CKYMutex receive_mutex_;  // guards the three below; a leaf
  udp::MessageList received_;
  uint64_t received_since_ = 0;                // when the first of them came
  std::optional<uint64_t> dispatching_since_;  // the same for those that a pass has taken

  EventLoopThread loop_thread_;
};

using KcpServerPtr = boost::shared_ptr<KcpServer>;

}  // namespace zolcloud::kcp
