#include "udp/kcp_server.h"

#include <algorithm>
#include <iterator>
#include <thread>
#include <utility>

#include "netcom/contained_call.h"
#include "netcom/sockets.h"
#include "platform/clock.h"
#include "platform/lookup.h"
#include "platform/socket.h"
#include "rbudp/udp_datagram_head.h"
#include "toolkit/kylog.h"
#include "toolkit/log_tags.h"

namespace zolcloud::kcp {
namespace {

using zolbase::CKYGuard;
using zolbase::KYLogPrintf;

constexpr int kThreadPriority = 10;
constexpr uint32_t kMaxPassDelay = 20;
constexpr uint32_t kStrayLinesPerSecond = 10;

// One thread drives every conversation, so an exception costs only the links of its own.
template <typename Step>
void Drive(IKcpConn& conn, const Step& step) {
  if (!ContainedCall(step)) conn.OnInterrupted();
}

}  // namespace

KcpServer::KcpServer()
    : CKYThread("KcpServer", 0, kThreadPriority),
      wake_(std::make_shared<zolbase::CKYEvent>(/*auto_reset=*/true)) {
  loop_thread_.ThreadStart();
}

KcpServer::~KcpServer() { Shutdown(); }

bool KcpServer::Start(uint16_t port) {
  Stop();
  auto server = std::make_unique<udp::Server>(
      kDatagramCapacity, loop(),
      [this](EventLoop* loop, udp::MessageList& batch) { OnRecvMessages(loop, batch); });
  platform::AddressInfo bound;
  if (!server->Listen(port, &bound)) return false;

  udp::Server::RecvThread& receiver = *server->receivers().front();
  if (!server->Start(receiver)) return false;
  while (!server->IsRunning()) std::this_thread::yield();

  udp_server_ = std::move(server);
  SetFirstSocket(receiver.socket, bound.family);
  if (ThreadStart() == 0) return true;
  Stop();
  return false;
}

void KcpServer::Stop() {
  ThreadStop();
  if (!udp_server_) return;
  SetFirstSocket(platform::kInvalidSocket, family());
  udp_server_->Stop();
  udp_server_.reset();
  // These name a socket that is closed now.
  CKYGuard guard(receive_mutex_);
  received_.clear();
}

void KcpServer::Shutdown() {
  Stop();
  loop_thread_.Stop();
}

void KcpServer::SetFirstSocket(platform::Socket socket, int family) {
  {
    CKYGuard guard(socket_mutex_);
    first_socket_ = socket;
    family_ = family;
  }
  CKYGuard guard(table_mutex_);
  for (const auto& [conv, conn] : conns_) conn->SetSocket(socket);
  // One that has not yet joined would otherwise write to whatever takes the old descriptor.
  for (const TableChange& change : changes_) {
    if (change.conn) change.conn->SetSocket(socket);
  }
}

platform::Socket KcpServer::first_socket() const {
  CKYGuard guard(socket_mutex_);
  return first_socket_;
}

uint16_t KcpServer::port() const {
  CKYGuard guard(socket_mutex_);
  const auto local = platform::LocalAddress(first_socket_);
  return local ? local->port() : 0;
}

int KcpServer::family() const {
  CKYGuard guard(socket_mutex_);
  return family_;
}

bool KcpServer::SendTo(const platform::SocketAddress& to, ByteView datagram) const {
  CKYGuard guard(socket_mutex_);
  return platform::SendTo(first_socket_, datagram.data(), datagram.size(), to) ==
         static_cast<int>(datagram.size());
}

// The functors below hold a bare `this`: the loop is ours, and has ended before we do.

void KcpServer::InsertKcpConn(const IKcpConnPtr& conn) {
  const int socket_family = family();
  conn->SetFamily(socket_family);
  conn->SetWakeCallback([wake = wake_] { wake->Set(); });
  KYLogPrintf(kNetComTag, "KcpServer::InsertKcpConn ===============> %d", socket_family);
  loop()->RunInLoop([this, conn] { InsertKcpConnLoop(conn); });
}

void KcpServer::InsertKcpConnLoop(const IKcpConnPtr& conn) {
  KYLogPrintf(kNetComTag, "KcpServer::InsertKcpConnLoop ===============> conv %x!",
              conn->GetConv());
  {
    CKYGuard guard(table_mutex_);
    changes_.push_back({conn->GetConv(), conn});
  }
  wake_->Set();
}

void KcpServer::EraseKcpConnConv(uint32_t conv) {
  loop()->RunInLoop([this, conv] { EraseKcpConnConvLoop(conv); });
}

void KcpServer::EraseKcpConnConvLoop(uint32_t conv) {
  KYLogPrintf(kNetComTag, "KcpServer::EraseKcpConnConvLoop ===============> conv %x!", conv);
  CKYGuard guard(table_mutex_);
  changes_.push_back({conv, nullptr});
  for (auto entry = convs_by_address_.begin(); entry != convs_by_address_.end();) {
    auto& convs = entry->second;
    convs.erase(std::remove(convs.begin(), convs.end(), conv), convs.end());
    entry = convs.empty() ? convs_by_address_.erase(entry) : std::next(entry);
  }
}

void KcpServer::UpdateConv(uint32_t conv, const std::string& address) {
  loop()->RunInLoop([this, conv, address] { UpdateConvLoop(conv, address); });
}

void KcpServer::UpdateConvLoop(uint32_t conv, const std::string& address) {
  KYLogPrintf(kNetComTag, "KcpServer::UpdateConvLoop ===============> conv %x, addr %s!", conv,
              address.c_str());
  // Parsed once here, so that no sender has to be turned into text. No sender matches a name.
  std::string host;
  std::string port;
  if (!SplitHostPort(address, host, port) || !platform::SocketAddress::FromLiteral(host)) return;
  for (const auto& peer : platform::Resolve(host.c_str(), port.c_str(), SOCK_DGRAM)) {
    CKYGuard guard(table_mutex_);
    auto& convs = convs_by_address_[peer.address.Unmapped()];
    convs.erase(std::remove(convs.begin(), convs.end(), conv), convs.end());
    convs.push_back(conv);
  }
}

void KcpServer::SetConnSocket(uint32_t conv, bool /*relay*/) {
  if (const IKcpConnPtr conn = FindConn(conv)) conn->SetSocket(first_socket());
}

IKcpConnPtr KcpServer::FindConn(uint32_t conv) const {
  CKYGuard guard(table_mutex_);
  const auto found = conns_.find(conv);
  return found != conns_.end() ? found->second : nullptr;
}

int KcpServer::ClassifyByHead(const udp::Message& message, uint32_t& conv) const {
  const auto head = DecodeUdpDatagramHead(message.Readable());
  if (!head || !head->Has(UdpDatagramHead::kRut)) return kApplicationDatagram;
  if (head->LinkKind() == UdpDatagramHead::kLinkKindKcp) {
    conv = head->sender_id;
  } else {
    conv = FindConvByAddress(message.sender().Unmapped(), head->receiver_id);
  }
  return head->LinkKind();
}

// Two conversations with one device (say, a second session) share its address. The connection
// that a datagram names tells them apart, so that the later one does not take the other's.
uint32_t KcpServer::FindConvByAddress(const platform::SocketAddress& sender,
                                      uint32_t receiver_id) const {
  std::vector<uint32_t> convs;
  {
    CKYGuard guard(table_mutex_);
    const auto found = convs_by_address_.find(sender);
    if (found == convs_by_address_.end()) return 0;
    // The common case, one conversation to the address, costs no copy.
    if (found->second.size() == 1 || receiver_id == 0) return found->second.back();
    convs = found->second;
  }
  for (auto conv = convs.rbegin(); conv != convs.rend(); ++conv) {
    const IKcpConnPtr conn = FindConn(*conv);
    if (conn && conn->HoldsConnection(receiver_id)) return *conv;
  }
  return convs.back();
}

void KcpServer::OnRecvMessages(EventLoop*, udp::MessageList& batch) {
  {
    CKYGuard guard(receive_mutex_);
    if (received_.empty()) received_since_ = platform::MonotonicMillis();
    const size_t count = std::min(batch.size(), kMaxWaitingDatagrams - received_.size());
    std::move(batch.begin(), batch.begin() + count, std::back_inserter(received_));
  }
  batch.clear();
  wake_->Set();
}

uint32_t KcpServer::OnThread() {
  while (IsRunning()) {
    if (const uint32_t delay = Process()) wake_->Wait(delay);
  }
  return 0;
}

uint32_t KcpServer::Process() {
  const auto now = static_cast<uint32_t>(platform::MonotonicMillis());
  uint32_t delay = kMaxPassDelay;
  for (const auto& entry : conns_) {
    IKcpConn& conn = *entry.second;
    Drive(conn, [&] {
      const uint32_t wanted = conn.Update(now);
      // Waking up is nearly all that an idle session costs.
      if (!conn.IsAtRest()) delay = std::min(delay, wanted);
    });
  }

  const bool changed = ApplyTableChanges();
  const bool received = DispatchReceived();
  // Only Update delivers and acknowledges, so what has just come in must not wait for it.
  return changed || received ? 0 : delay;
}

bool KcpServer::ApplyTableChanges() {
  // Outlives the guard, so erased connections are destroyed outside the lock.
  std::vector<TableChange> changes;
  CKYGuard guard(table_mutex_);
  changes.swap(changes_);
  for (TableChange& change : changes) {
    if (change.conn) {
      conns_.emplace(change.conv, change.conn);
    } else if (auto erased = conns_.extract(change.conv)) {
      change.conn = std::move(erased.mapped());
    }
  }
  return !changes.empty();
}

bool KcpServer::DispatchReceived() {
  udp::MessageList messages;
  {
    CKYGuard guard(receive_mutex_);
    if (received_.empty()) return false;
    messages.swap(received_);
    dispatching_since_ = received_since_;
  }
  for (const udp::MessagePtr& message : messages) {
    if (message->ReadableBytes() < head_length_) continue;
    uint32_t conv = 0;
    const int kind = classifier_(message, conv);
    if (kind == kApplicationDatagram) {
      if (handler_) ContainedCall(handler_, loop().get(), message);
      continue;
    }
    if (kind == UdpDatagramHead::kLinkKindKcp) message->Consume(head_length_);
    FindKcpConnProc(conv, message);
  }
  CKYGuard guard(receive_mutex_);
  dispatching_since_.reset();
  return true;
}

uint64_t KcpServer::HandledUntil() const {
  CKYGuard guard(receive_mutex_);
  if (dispatching_since_) return *dispatching_since_;
  return received_.empty() ? platform::MonotonicMillis() : received_since_;
}

void KcpServer::FindKcpConnProc(uint32_t conv, const udp::MessagePtr& message) {
  const auto found = conns_.find(conv);
  if (found == conns_.end()) return LogStray(conv);
  IKcpConn& conn = *found->second;
  Drive(conn, [&] { conn.Input(message); });
}

// Anybody can send these. A line for each would fill the host's log and hold up every conversation.
void KcpServer::LogStray(uint32_t conv) {
  const uint64_t now = platform::MonotonicMillis();
  if (now >= stray_second_ends_) {
    stray_second_ends_ = now + 1000;
    stray_lines_ = 0;
  }
  if (stray_lines_ == kStrayLinesPerSecond) return;
  ++stray_lines_;
  KYLogPrintf(kNetComTag, "KcpServer::FindKcpConnProc fail ===> conv %x!", conv);
}

}  // namespace zolcloud::kcp
