#include "netcom/protocol_session.h"

#include <utility>

#include "netcom/tcp_manager.h"

namespace zolcloud {

ProtocolSession::ProtocolSession(NetComSession descriptor, TcpManager* tcp_manager)
    : descriptor_(std::move(descriptor)), tcp_manager_(tcp_manager) {}

bool ProtocolSession::Connect(boost::weak_ptr<ZolPacketMode> packet_mode) {
  NetComSession connection = descriptor_;
  connection.listener = weak_from_this();
  connection.packet_mode = std::move(packet_mode);
  tcp_port_id_ = tcp_manager_->CreateSession(std::move(connection));
  return tcp_port_id_ != 0;
}

bool ProtocolSession::Queue(ByteView bytes) {
  return tcp_manager_->SendData(tcp_port_id_, MakeCounted<CZOLDataBuffer>(bytes).get()) == 0;
}

void ProtocolSession::Disconnect() {
  if (tcp_port_id_ != 0) tcp_manager_->DeleteSession(std::exchange(tcp_port_id_, 0));
}

boost::shared_ptr<ZolNetComListener> ProtocolSession::User() {
  const zolbase::CKYGuard guard(mutex_);
  return descriptor_.listener.lock();
}

void ProtocolSession::ReportResult(int result) {
  if (const auto user = User()) user->OnResult(&descriptor_, result);
}

void ProtocolSession::ReportDisConnect() {
  if (const auto user = User()) user->OnDisConnect(&descriptor_);
}

NetComBufferPtr ProtocolSession::TerminatedBuffer(ByteView bytes) {
  const auto size = static_cast<int32_t>(bytes.size());
  auto buffer = MakeCounted<CNETCOMBuffer>(size + 1);
  buffer->AppendData(bytes.data(), size);
  if (buffer->free_size() > 0) *buffer->WriteBegin() = 0;
  return buffer;
}

}  // namespace zolcloud
