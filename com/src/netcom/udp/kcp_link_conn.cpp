#include "udp/kcp_link_conn.h"

#include <utility>

#include "toolkit/kylog.h"
#include "toolkit/log_tags.h"

namespace zolcloud {

KcpLinkConn::KcpLinkConn(uint32_t link_id, uint8_t channel, uint8_t tls)
    : link_id_(link_id), channel_(channel), tls_(tls) {}

KcpLinkConn::~KcpLinkConn() { zolbase::KYLogPrintf(kNetComTag, "KcpLinkConn::~KcpLinkConn()\n"); }

void KcpLinkConn::Send(const void* data, int length) {
  if (length >= 0) SendBuffer(MakeLinkDataBuffer({data, static_cast<size_t>(length)}));
}

bool KcpLinkConn::SendBuffer(BufferPtr buffer) {
  if (!buffer || !buffer->Unread(LinkDataHeadLen)) return false;
  buffer->set_id(link_id_);
  EncodeLinkDataHead(peer_link_id_, link_id_, sequence_++,
                     buffer->ReadableBytes() - LinkDataHeadLen, buffer->ReadBegin());
  if (conn_) conn_->Send(std::move(buffer));
  return true;
}

BufferPtr MakeLinkDataBuffer(ByteView payload) {
  BufferPtr buffer = Buffer::Create(LinkDataHeadLen + payload.size());
  buffer->Commit(LinkDataHeadLen);
  buffer->Append(payload);
  buffer->Consume(LinkDataHeadLen);
  return buffer;
}

BufferPtr TakeLinkDataBuffer(CZOLDataBuffer& chunk) {
  if (chunk.read_offset() != kLinkDataRoom) return MakeLinkDataBuffer(chunk.Readable());
  const auto capacity = static_cast<size_t>(chunk.capacity());
  const auto end = static_cast<size_t>(kLinkDataRoom + chunk.length());
  return Buffer::Adopt(chunk.TakeBlock(), capacity, kLinkDataRoom, end);
}

}  // namespace zolcloud
