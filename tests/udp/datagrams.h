#pragma once

#include <boost/make_shared.hpp>
#include <initializer_list>

#include "udp/kcp_server.h"
#include "udp/message.h"

namespace zolcloud {

inline Bytes Join(std::initializer_list<ByteView> pieces) {
  Bytes all;
  for (const ByteView piece : pieces) all.insert(all.end(), piece.begin(), piece.end());
  return all;
}

inline Bytes Copy(ByteView bytes) { return Join({bytes}); }

// A datagram as if it had been received.
inline udp::MessagePtr MessageOf(ByteView bytes, const platform::SocketAddress& sender = {}) {
  const auto message = boost::make_shared<udp::Message>(platform::kInvalidSocket, bytes.size());
  message->Append(bytes);
  message->set_sender(sender);
  return message;
}

// Makes the server sort datagrams as the service has it do.
inline void ClassifyByHead(kcp::KcpServer& server) {
  server.SetHeadLen(28);
  server.SetConvClassifier([&server](const udp::MessagePtr& message, uint32_t& conv) {
    return server.ClassifyByHead(*message, conv);
  });
}

}  // namespace zolcloud
