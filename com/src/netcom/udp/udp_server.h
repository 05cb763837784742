#pragma once

#include <atomic>
#include <boost/shared_ptr.hpp>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "netcom/event_loop.h"
#include "platform/socket_types.h"
#include "toolkit/kythread.h"
#include "udp/message.h"

namespace zolcloud::udp {

using MessageList = std::vector<MessagePtr>;
// May take messages out of the batch; what it leaves is dropped.
using MessageListHandler = std::function<void(EventLoop* loop, MessageList& batch)>;

// A thread that calls its body again and again until it is stopped.
class Thread : public zolbase::CKYThread {
 public:
  Thread(const char* name, int priority, std::function<void()> body);
  ~Thread() override;

 protected:
  uint32_t OnThread() override;

 private:
  const std::function<void()> body_;
};

// Receives the datagrams of UDP ports, on one thread for each port, and hands them to one handler
// in batches on that thread. It never sends. The owner calls it from one thread at a time.
class Server {
 public:
  // One bound socket and the thread that reads it.
  struct RecvThread {
    enum State { kRunning = 1, kPaused = 2, kStopping = 3, kStopped = 4 };

    RecvThread(platform::Socket bound_socket, uint16_t asked_port);
    ~RecvThread();  // stops the thread and closes the socket
    // Returns when the thread has ended, which takes up to 100 ms.
    void Stop();

    const platform::Socket socket;
    const uint16_t port;
    std::atomic<State> state{kStopped};
    std::unique_ptr<Thread> thread;
  };
  using RecvThreadPtr = boost::shared_ptr<RecvThread>;

  // Datagrams that are empty or longer than `datagram_capacity` are dropped. The loop is only
  // passed on to the handler.
  Server(size_t datagram_capacity, EventLoopPtr loop, MessageListHandler handler);
  ~Server();

  // Binds the port on every local address, for IPv4 and IPv6 where the system has both, and adds a
  // receive thread that is not yet started. `bound` is told the kind of socket.
  bool Listen(uint16_t port, platform::AddressInfo* bound);
  // False when the system has no thread to give.
  bool Start(RecvThread& receiver);
  void Stop();

  // Whether all receive threads are; both hold when there is none.
  bool IsRunning() const { return AllIn(RecvThread::kRunning); }
  bool IsStopped() const { return AllIn(RecvThread::kStopped); }

  const std::vector<RecvThreadPtr>& receivers() const { return receivers_; }

 private:
  bool AllIn(RecvThread::State state) const;
  void ReceiveLoop(RecvThread& receiver);

  const size_t datagram_capacity_;
  const EventLoopPtr loop_;
  const MessageListHandler handler_;
  std::vector<RecvThreadPtr> receivers_;
};

}  // namespace zolcloud::udp
