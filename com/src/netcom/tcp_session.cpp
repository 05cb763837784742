#include "netcom/tcp_session.h"

#include <boost/make_shared.hpp>
#include <utility>

#include "netcom/contained_call.h"
#include "netcom/lingering_close.h"
#include "netcom/sockets.h"
#include "netcom/zol_ssl.h"
#include "platform/socket.h"
#include "toolkit/kylog.h"

namespace zolcloud {
namespace {

using zolbase::CKYGuard;
using zolbase::KYLogPrintf;

constexpr int32_t kChunkSize = 32768;

std::string LastErrorText() { return FormatErrorText(platform::LastError()); }

}  // namespace

TcpSession::TcpSession(NetComSession descriptor, std::function<void()> release)
    : descriptor_(std::move(descriptor)),
      event_(boost::make_shared<INetioEvent>(descriptor_.port_id)),
      outgoing_(descriptor_.fd == platform::kInvalidSocket),
      release_(std::move(release)) {
  if (descriptor_.type_mask & NetComSession::kTls) ConfigureTls();
  if (!outgoing_) {
    SetSocket(descriptor_.fd);
    EnableBlock(false);
  }
}

// The socket is still open only when the loop had stopped before it could close it.
TcpSession::~TcpSession() {
  if (IsValid()) DiscardInput(socket_);
}

void TcpSession::ConfigureTls() {
  SetUseSsl(true);
  SetSslMode(descriptor_.ssl_mask);
  SetHostName(descriptor_.host.empty() ? descriptor_.address : descriptor_.host);
  if (outgoing_) {
    const TlsFiles& own = descriptor_.own_files;
    SetTlsFiles(own.IsComplete() ? own : descriptor_.client_files);
  } else if (!descriptor_.server_files.certificate.empty()) {
    SetTlsFiles(descriptor_.server_files);
  }
}

bool TcpSession::OpenConnect() {
  const int32_t result = ConnectHost(descriptor_.address.c_str(), descriptor_.port, false);
  descriptor_.fd = socket_;
  KYLogPrintf(kNetComTag,
              "TcpSession::OpenConnect ==> connect addr %s, port %d  ==> fd %d  ret[%d] portid:%x",
              descriptor_.address.c_str(), descriptor_.port, socket_, result, port_id());
  if (result == zolbase::kFailed) return false;
  // A connect that has succeeded at once is reported by the loop like any other.
  state_ = State::kConnecting;
  PostUpdateEvents();
  return true;
}

void TcpSession::OpenAccept() {
  if (closing_) return;
  if (!ContainedCall([this] { use_ssl_ ? OnHandshakeStep(SslAccept()) : ReportOpened(); })) Abort();
  if (use_ssl_ || descriptor_.type_mask & NetComSession::kListening) UpdateEvents();
}

int32_t TcpSession::SendNow(const void* data, int32_t length, uint32_t timeout_ms) {
  {
    CKYGuard guard(mutex_);
    // Before its handshake a TLS session would send the bytes in the clear.
    if (closing_ || (use_ssl_ && state_ != State::kConnected)) return zolbase::kFailed;
    ++senders_;
  }
  int32_t result;
  {
    CKYGuard guard(send_mutex_);
    result = Send(data, length, timeout_ms);
  }
  bool close_waits_for_us;
  {
    CKYGuard guard(mutex_);
    close_waits_for_us = --senders_ == 0 && closing_;
  }
  if (close_waits_for_us) PostClose();
  if (result == kSendFailed) {
    descriptor_.loop->QueueInLoop([self = shared_from_this()] { self->OnSendFailed(); });
  }
  return result;
}

void TcpSession::OnSendFailed() {
  if (!IsLive()) return;
  broken_ = true;
  Transfer(kNoEvent);
  UpdateEvents();
}

void TcpSession::QueueSend(DataBufferPtr buffer) {
  {
    CKYGuard guard(mutex_);
    send_queue_.push_back(std::move(buffer));
  }
  PostUpdateEvents();
}

void TcpSession::SetRecvState(bool on) {
  reading_ = on ? Reading::kOn : Reading::kOff;
  PostUpdateEvents();
}

void TcpSession::BeginClose() {
  {
    CKYGuard guard(mutex_);
    if (closing_.exchange(true) || senders_ > 0) return;
  }
  PostClose();
}

void TcpSession::HandlerFn(int fd, uint32_t events) {
  if (closing_) return;
  if (events != kReadEvent && events != kWriteEvent && events != kErrorEvent) {
    KYLogPrintf(kNetComTag, "TcpSession::HandlerFn fd is %d, which is %d, not find which.", fd,
                events);
  } else if (!ContainedCall([&] { Step(events); })) {
    Abort();
  }
  UpdateEvents();
}

void TcpSession::Step(uint32_t events) {
  if (state_ == State::kConnecting) {
    FinishConnect();
  } else if (state_ == State::kHandshaking) {
    OnHandshakeStep(ssl_->SslHandshake());
  } else if (state_ == State::kConnected) {
    Transfer(events);
  }
}

// A step that ended by an exception may have lost bytes, so the stream cannot go on.
void TcpSession::Abort() {
  if (state_ == State::kConnected) {
    Disconnect();
  } else if (state_ == State::kConnecting || state_ == State::kHandshaking) {
    FailOpen(ZolNetComListener::kConnectFailed);
  }
}

void TcpSession::FinishConnect() {
  // An early SendNow may have taken the pending error; a failed socket still has no peer.
  if (platform::TakePendingError(socket_) != 0 || !platform::PeerAddress(socket_)) {
    FailOpen(ZolNetComListener::kConnectFailed);
  } else if (use_ssl_) {
    OnHandshakeStep(SslConnect());
  } else {
    ReportOpened();
  }
}

void TcpSession::OnHandshakeStep(int32_t result) {
  if (result == zolbase::kOk) {
    ReportOpened();
  } else if (result == CZOLSsl::kWantRead || result == CZOLSsl::kWantWrite) {
    state_ = State::kHandshaking;
    handshake_waits_for_ = result == CZOLSsl::kWantRead ? kReadEvent : kWriteEvent;
  } else {
    FailOpen(result == CZOLSsl::kRejected ? ZolNetComListener::kTlsRejected
                                          : ZolNetComListener::kTlsFailed);
  }
}

void TcpSession::ReportOpened() {
  state_ = State::kConnected;
  const auto listener = Listener();
  if (!listener) return CloseOrphan();
  if (outgoing_) return listener->OnResult(&descriptor_, ZolNetComListener::kConnected);

  const auto successor = listener->OnAccept(&descriptor_);
  descriptor_.listener = successor;
  if (!successor) return CloseOrphan();
  uint32_t initial = 1;
  if (!closing_ && successor->GetInitRecvState(&initial) == 0) {
    // A SetRecvState that has come since OnAccept is the later word.
    Reading expected = Reading::kByDefault;
    reading_.compare_exchange_strong(expected, initial ? Reading::kOn : Reading::kOff);
  }
}

void TcpSession::FailOpen(int result) {
  if (!outgoing_) {
    KYLogPrintf(kNetComTag, "TCP SSL Handshake Read Error fd %d.", socket_);
    return Disconnect();
  }
  state_ = State::kClosed;
  if (const auto listener = Listener()) return listener->OnResult(&descriptor_, result);
  CloseOrphan();
}

void TcpSession::Transfer(uint32_t events) {
  if (events == kErrorEvent && !std::exchange(broken_, true)) {
    KYLogPrintf(kNetComTag, "TCP Event Error fd %d.", socket_);
  }
  if (broken_ ? HasInput() : events == ReadWaitsFor()) OnRead();
  if (IsLive() && !broken_ && events == WriteWaitsFor()) OnWrite();
  if (IsLive() && broken_ && !HasInput()) Disconnect();
}

void TcpSession::OnRead() {
  if (!IsReading()) return;
  if (const auto mode = descriptor_.packet_mode.lock()) {
    ReadPackets(*mode);
  } else {
    ReadChunk();
  }
}

void TcpSession::ReadChunk() {
  if (!scratch_) scratch_ = MakeCounted<CZOLDataBuffer>(kChunkSize);
  scratch_->SetData(nullptr, 0);
  if (!ReadInto(*scratch_)) return;
  // Exactly sized, so that a listener who keeps it holds no more than it needs.
  const int32_t room = room_in_front_;
  const auto chunk = MakeCounted<CNETCOMBuffer>(room + scratch_->length());
  chunk->Commit(room);
  chunk->Consume(room);
  chunk->AppendData(scratch_->Readable().data(), scratch_->length());
  Deliver(chunk.get());
}

void TcpSession::ReadPackets(ZolPacketMode& mode) {
  if (!ReadInto(framer_.Room())) return;
  while (!closing_) {
    const NetComBufferPtr packet = framer_.Next(mode);
    if (!packet) break;
    Deliver(packet.get());
  }
  if (framer_.failed()) {
    KYLogPrintf(kNetComTag, "TCP Read Error: packet is malformed or too large, fd %d", socket_);
    Disconnect();
  }
}

bool TcpSession::ReadInto(CZOLDataBuffer& buffer) {
  platform::ClearLastError();  // a peer's close sets none
  const int32_t count = Read(buffer.WriteBegin(), buffer.free_size());
  if (count < 0) {
    KYLogPrintf(kNetComTag, "TCP Read Error: %s, fd %d", LastErrorText().c_str(), socket_);
    Disconnect();
    return false;
  }
  buffer.Commit(count);
  return count > 0;
}

void TcpSession::Deliver(CNETCOMBuffer* data) {
  if (const auto listener = Listener()) listener->OnData(&descriptor_, data);
}

// One buffer for each report, which keeps the loop fair between sessions.
void TcpSession::OnWrite() {
  const DataBufferPtr buffer = OldestQueued();
  if (!buffer) return;
  while (written_ < buffer->length()) {
    const int32_t count = Write(buffer->Readable().data() + written_, buffer->length() - written_);
    if (count < 0) {
      KYLogPrintf(kNetComTag, "TCP Write Error: %s, fd %d", LastErrorText().c_str(), socket_);
      broken_ = true;
    }
    if (count <= 0) return;
    written_ += count;
  }
  written_ = 0;
  CKYGuard guard(mutex_);
  send_queue_.pop_front();
}

void TcpSession::Disconnect() {
  state_ = State::kFailed;
  if (const auto listener = Listener()) {
    listener->OnDisConnect(&descriptor_);
  } else {
    CloseOrphan();
  }
}

// With no listener to hear of the session, nobody will ever delete it, so it leaves its manager
// itself, buffers and all. A session that is being deleted has left already.
void TcpSession::CloseOrphan() {
  if (closing_) return;
  state_ = State::kFailed;
  BeginClose();
  if (const auto release = std::exchange(release_, nullptr)) release();
}

void TcpSession::PostUpdateEvents() {
  descriptor_.loop->RunInLoop([self = shared_from_this()] { self->UpdateEvents(); });
}

void TcpSession::UpdateEvents() {
  if (closing_) return;
  const auto handler = [weak = weak_from_this()](int fd, uint32_t events) {
    if (const auto self = weak.lock()) self->HandlerFn(fd, events);
  };
  const uint32_t wanted = WantedEvents();
  event_->Set(socket_, wanted, handler);
  if (wanted != kNoEvent) descriptor_.loop->core()->EventAdd(event_);

  if (IsLive() && IsReading() && ssl_ && ssl_->HasPendingBytes()) {
    descriptor_.loop->QueueInLoop([handler, fd = socket_] { handler(fd, kReadEvent); });
  }
}

uint32_t TcpSession::WantedEvents() {
  if (state_ == State::kConnecting) return kWriteEvent;
  if (state_ == State::kHandshaking) return handshake_waits_for_;
  if (state_ != State::kConnected) return kNoEvent;
  return (IsReading() ? ReadWaitsFor() : kNoEvent) |
         (!broken_ && OldestQueued() ? WriteWaitsFor() : kNoEvent);
}

uint32_t TcpSession::ReadWaitsFor() const {
  return ssl_ && ssl_->ReadWaitsToWrite() ? kWriteEvent : kReadEvent;
}

uint32_t TcpSession::WriteWaitsFor() const {
  return ssl_ && ssl_->WriteWaitsToRead() ? kReadEvent : kWriteEvent;
}

bool TcpSession::HasInput() const {
  return (ssl_ && ssl_->HasPendingBytes()) || platform::HasUnreadBytes(socket_);
}

DataBufferPtr TcpSession::OldestQueued() {
  CKYGuard guard(mutex_);
  return send_queue_.empty() ? nullptr : send_queue_.front();
}

boost::shared_ptr<ZolNetComListener> TcpSession::Listener() const {
  return closing_ ? nullptr : descriptor_.listener.lock();
}

// Always queued: the caller may be one of this session's own callbacks.
void TcpSession::PostClose() {
  descriptor_.loop->QueueInLoop([self = shared_from_this()] { self->CloseInLoop(); });
}

void TcpSession::CloseInLoop() {
  event_->Set(kNoEvent, nullptr);
  descriptor_.loop->core()->EventDel(event_);
  {
    CKYGuard guard(mutex_);
    send_queue_.clear();
  }
  ssl_.reset();
  if (IsValid() && abortive_) {
    platform::SetResetOnClose(socket_);
    platform::CloseSocket(std::exchange(socket_, platform::kInvalidSocket));
  } else if (IsValid()) {
    LingeringClose(*descriptor_.loop, std::exchange(socket_, platform::kInvalidSocket), port_id());
  }
}

}  // namespace zolcloud
