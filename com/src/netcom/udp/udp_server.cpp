#include "udp/udp_server.h"

#include <algorithm>
#include <boost/make_shared.hpp>
#include <string>
#include <thread>
#include <utility>

#include "netcom/contained_call.h"
#include "platform/console.h"
#include "platform/datagram_batch.h"
#include "platform/readiness.h"
#include "platform/socket.h"
#include "toolkit/kysocket.h"

namespace zolcloud::udp {
namespace {

constexpr int kWaitMillis = 100;
// Several full windows of several conversations. The system may grant less.
constexpr int kSocketBufferSize = 4 * 1024 * 1024;

void Print(int line, const std::string& text) {
  platform::WriteStandardOutput("udp_server:" + std::to_string(line) + " " + text + "\n");
}

// Receives straight into messages, and replaces only those that it gives away.
class BatchReader {
 public:
  BatchReader(platform::Socket socket, size_t capacity)
      : socket_(socket),
        capacity_(capacity),
        messages_(platform::kMaxDatagramBatch),
        slots_(platform::kMaxDatagramBatch) {
    for (size_t i = 0; i < slots_.size(); ++i) Renew(i);
  }

  // Appends waiting datagrams to the batch. True when more may be waiting.
  bool Read(MessageList& batch) {
    const size_t count = platform::ReceiveDatagrams(socket_, slots_);
    for (size_t i = 0; i < count; ++i) {
      const platform::DatagramSlot& slot = slots_[i];
      if (slot.size == 0 || slot.truncated) continue;
      messages_[i]->Commit(slot.size);
      messages_[i]->set_sender(slot.sender);
      batch.push_back(std::move(messages_[i]));
      Renew(i);
    }
    return count == slots_.size();
  }

 private:
  void Renew(size_t index) {
    messages_[index] = boost::make_shared<Message>(socket_, capacity_);
    slots_[index].buffer = messages_[index]->WriteBegin();
    slots_[index].capacity = capacity_;
  }

  const platform::Socket socket_;
  const size_t capacity_;
  MessageList messages_;
  std::vector<platform::DatagramSlot> slots_;
};

}  // namespace

Thread::Thread(const char* name, int priority, std::function<void()> body)
    : CKYThread(name, 0, priority), body_(std::move(body)) {}

Thread::~Thread() { ThreadStop(); }

uint32_t Thread::OnThread() {
  while (IsRunning()) body_();
  return 0;
}

Server::RecvThread::RecvThread(platform::Socket bound_socket, uint16_t asked_port)
    : socket(bound_socket), port(asked_port) {}

Server::RecvThread::~RecvThread() {
  Print(__LINE__, " ~RecvThread()");
  Stop();
  platform::CloseSocket(socket);
}

void Server::RecvThread::Stop() {
  state = kStopping;
  if (thread) thread->ThreadStop();
  state = kStopped;
}

Server::Server(size_t datagram_capacity, EventLoopPtr loop, MessageListHandler handler)
    : datagram_capacity_(datagram_capacity), loop_(std::move(loop)), handler_(std::move(handler)) {}

Server::~Server() {
  for (const RecvThreadPtr& receiver : receivers_) receiver->Stop();
}

bool Server::Listen(uint16_t port, platform::AddressInfo* bound) {
  const platform::Socket socket =
      CreateTcpListenSocket(nullptr, std::to_string(port).c_str(), bound, SOCK_DGRAM);
  if (socket == platform::kInvalidSocket) {
    Print(__LINE__, "listen error");
    Print(__LINE__, "t->Listen false!");
    return false;
  }
  platform::SetReceiveBufferSize(socket, kSocketBufferSize);
  platform::SetSendBufferSize(socket, kSocketBufferSize);
  receivers_.push_back(boost::make_shared<RecvThread>(socket, port));
  return true;
}

bool Server::Start(RecvThread& receiver) {
  receiver.Stop();
  // After an exception the thread enters the loop anew, and only the batch in hand is lost.
  receiver.thread = std::make_unique<Thread>(
      "udp_server", Thread::kNormalPriority,
      [this, &receiver] { ContainedCall([&] { ReceiveLoop(receiver); }); });
  return receiver.thread->ThreadStart() == 0;
}

void Server::Stop() {
  for (const RecvThreadPtr& receiver : receivers_) {
    const RecvThread::State state = receiver->state;
    if (state != RecvThread::kRunning && state != RecvThread::kPaused) {
      Print(__LINE__, "+++++++++++++++++++++++++++++++++++stop");
    }
    receiver->Stop();
  }
}

bool Server::AllIn(RecvThread::State state) const {
  return std::all_of(receivers_.begin(), receivers_.end(),
                     [state](const RecvThreadPtr& receiver) { return receiver->state == state; });
}

void Server::ReceiveLoop(RecvThread& receiver) {
  const std::string port = std::to_string(receiver.port);
  Print(__LINE__, "UDPServer is running at 0.0.0.0:" + port);
  // A stop that came before this thread got here stands.
  RecvThread::State state = RecvThread::kStopped;
  receiver.state.compare_exchange_strong(state, RecvThread::kRunning);

  BatchReader reader(receiver.socket, datagram_capacity_);
  MessageList batch;
  bool more = false;
  while ((state = receiver.state) == RecvThread::kRunning || state == RecvThread::kPaused) {
    if (state == RecvThread::kPaused) {
      std::this_thread::yield();
    } else if (more || platform::WaitFor(receiver.socket, platform::kReadable, kWaitMillis) > 0) {
      more = reader.Read(batch);
      handler_(loop_.get(), batch);
      batch.clear();
    }
  }

  Print(__LINE__,
        "fd=" + std::to_string(receiver.socket) + " port=" + port + " UDP server existed.");
  receiver.thread->ThreadStop();  // or the thread would call this body again
  receiver.state = RecvThread::kStopped;
}

}  // namespace zolcloud::udp
