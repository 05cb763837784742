#pragma once

#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>
#include <cstdint>
#include <string>
#include <utility>

#include "netcom/data_buffer.h"
#include "netcom/event_loop.h"
#include "netcom/tls_settings.h"
#include "platform/socket_types.h"

namespace zolcloud {

class IZolNetComHttpHeadParse;

// Tells where the packets of a stream end. Called on the session's loop, with the bytes received
// so far, which begin with a packet.
class ZolPacketMode {
 public:
  virtual ~ZolPacketMode() = default;

  // Whether there are enough bytes to know the packet's length.
  virtual bool IsHeadComplete(CZOLDataBuffer* /*received*/) { return false; }
  // That length, head included. 0, or more than 16 MiB, ends the session.
  virtual uint32_t GetPacketLen(CZOLDataBuffer* /*received*/) { return 0; }
};

// The face that a session shows its listener. Valid for the length of the callback: keep the port
// id, never the pointer.
class IZolNetComSession {
 public:
  virtual ~IZolNetComSession() = default;

  virtual std::string GetAddr() const = 0;
  virtual uint16_t GetPort() const = 0;
  virtual uint16_t GetListenPort() const = 0;
  virtual uint32_t GetPortId() const = 0;
  virtual uint32_t GetState() const = 0;
  // Frames the stream from the next read on, for as long as the mode lives.
  virtual void SetPacketMode(boost::weak_ptr<ZolPacketMode> mode) = 0;
};

// Receives the events of sessions and listening ports, always on their loop's thread and with no
// lock of the network layer held. The first one may come before the creating call has returned.
//
// Lifetime: a listener is owned by shared references, and a session holds only a weak one, which
// it locks for the length of each callback. So a listener may be released on any thread at any
// time; a session does not keep it alive, and its destructor may run on the loop's thread. No
// callback begins once the session has been deleted, but one that another thread's delete
// overtakes runs to its end. A callback that throws ends its connection.
class ZolNetComListener {
 public:
  // OnResult of a TCP session.
  static constexpr int kConnected = 0;
  static constexpr int kConnectFailed = -1;
  static constexpr int kTlsFailed = 1;    // the handshake broke off
  static constexpr int kTlsRejected = 2;  // a protocol error, or a certificate that we reject

  virtual ~ZolNetComListener() = default;

  // A listening port has a new connection. Returns the listener for it, which the callee keeps
  // alive; null for nobody, which closes the connection.
  virtual boost::shared_ptr<ZolNetComListener> OnAccept(IZolNetComSession* /*session*/) {
    return nullptr;
  }
  // The outcome of an open. After a failure the user deletes the session.
  virtual void OnResult(IZolNetComSession* /*session*/, int /*result*/) {}
  // One HTTP message.
  virtual void OnData(IZolNetComSession* /*session*/, IZolNetComHttpHeadParse* /*head*/,
                      CNETCOMBuffer* /*body*/) {}
  // One packet of a framed stream, or else one chunk as it was read. To keep a buffer beyond the
  // callback, take a reference (NetComBufferPtr).
  virtual void OnData(IZolNetComSession* /*session*/, CNETCOMBuffer* /*data*/) {}
  // An open connection has ended, after the last of its data. The user deletes the session.
  virtual void OnDisConnect(IZolNetComSession* /*session*/) {}
  // Asked once after OnAccept. Returning 0, with 0 written, keeps the connection from reading
  // until TcpManager::SetRecvState.
  virtual int GetInitRecvState(uint32_t* /*state*/) { return -1; }
};

using ListenerRef = boost::weak_ptr<ZolNetComListener>;

// Describes a connection or a listening port. Each session has a copy of its own.
class NetComSession : public IZolNetComSession {
 public:
  // Bits of option_mask, which only HTTP reads.
  static constexpr uint32_t kKeepAlive = 2;
  static constexpr uint32_t kBase64Body = 4;
  // Bits of type_mask. An accepted connection inherits kListening from its port.
  static constexpr uint32_t kTls = 1;
  static constexpr uint32_t kListening = 0x40000000;

  NetComSession(EventLoopPtr loop, ListenerRef listener)
      : loop(std::move(loop)), listener(std::move(listener)) {}

  std::string GetAddr() const override { return address; }
  uint16_t GetPort() const override { return port; }
  uint16_t GetListenPort() const override { return listen_port; }
  uint32_t GetPortId() const override { return port_id; }
  uint32_t GetState() const override { return state; }
  void SetPacketMode(boost::weak_ptr<ZolPacketMode> mode) override { packet_mode = mode; }
  virtual void SetState(uint32_t value) { state = value; }

  EventLoopPtr loop;
  ListenerRef listener;
  platform::Socket fd = platform::kInvalidSocket;  // stays so for a connection still to be made
  uint32_t option_mask = 0;
  uint32_t type_mask = 0;
  uint32_t ssl_mask = 0;  // the TLS mode
  std::string address;    // the peer; for a listening port the local address, empty for all
  uint16_t listen_port = 0;
  uint16_t port = 0;
  boost::weak_ptr<ZolPacketMode> packet_mode;
  uint32_t port_id = 0;
  uint32_t state = 0;     // HTTP keeps the latest status code here
  TlsFiles own_files;     // when complete, a TLS client prefers these to client_files
  TlsFiles client_files;  // for a connection that we make
  TlsFiles server_files;  // for one that we accept
  std::string host;       // the TLS server name; when empty the address serves
};

}  // namespace zolcloud
