#include "netcom/lingering_close.h"

#include <boost/enable_shared_from_this.hpp>
#include <boost/make_shared.hpp>

#include "platform/socket.h"

namespace zolcloud {
namespace {

constexpr double kLingerMs = 30000;
constexpr size_t kDiscardChunk = 16384;
constexpr int kDiscardChunksAtOnce = 512;  // more than a socket's buffer holds

// Owned by its timer alone, so the socket closes when that fires, is cancelled or is released.
class Lingerer : public boost::enable_shared_from_this<Lingerer> {
 public:
  Lingerer(EventLoop& loop, platform::Socket socket, uint32_t port_id)
      : loop_(loop), socket_(socket), event_(boost::make_shared<INetioEvent>(port_id)) {}

  ~Lingerer() {
    event_->Set(kNoEvent, nullptr);
    DiscardInput(socket_);
    platform::CloseSocket(socket_);
  }

  void Start() {
    timer_ = loop_.RunAfter(kLingerMs, [self = shared_from_this()] { self->Finish(); });
    Watch();
  }

 private:
  void Watch() {
    event_->Set(socket_, kReadEvent, [weak = weak_from_this()](int, uint32_t) {
      if (const auto self = weak.lock()) self->OnInput();
    });
    loop_.core()->EventAdd(event_);
  }

  void OnInput() {
    DiscardInput(socket_) && platform::HasUndeliveredBytes(socket_) ? Watch() : Finish();
  }

  void Finish() {
    loop_.core()->EventDel(event_);
    CancelTimer(timer_);
  }

  EventLoop& loop_;
  const platform::Socket socket_;
  const NetioEventPtr event_;
  InvokeTimerPtr timer_;
};

}  // namespace

void LingeringClose(EventLoop& loop, platform::Socket socket, uint32_t port_id) {
  const bool undelivered = platform::HasUndeliveredBytes(socket);
  platform::ShutdownSending(socket);
  if (DiscardInput(socket) && undelivered) {
    boost::make_shared<Lingerer>(loop, socket, port_id)->Start();
  } else {
    platform::CloseSocket(socket);
  }
}

bool DiscardInput(platform::Socket socket) {
  uint8_t scratch[kDiscardChunk];
  for (int i = 0; i < kDiscardChunksAtOnce; ++i) {
    const int result = platform::Receive(socket, scratch, sizeof scratch);
    if (result <= 0) return result == platform::kIoWouldBlock;
  }
  return true;
}

}  // namespace zolcloud
