#pragma once

#include <cstdint>
#include <deque>

#include "platform/export.h"
#include "platform/socket_types.h"
#include "toolkit/kyobject.h"
#include "toolkit/kysocketaddress.h"
#include "toolkit/kysocketmsg.h"
#include "toolkit/kysocketset.h"
#include "toolkit/kystring.h"

namespace zolcloud {

// What a timed Send gives when the socket reports an error.
inline constexpr int32_t kSendFailed = -13;
// What a non-blocking connect gives when it has begun.
inline constexpr int32_t kConnectInProgress = 1;

// Owns a socket handle, and knows its two addresses. One thread at a time. Operations give 0 for
// success and -1 for failure unless they say otherwise, and none raises a signal.
class ZOL_API CKYSocket : public zolbase::CKYObject {
 public:
  CKYSocket() = default;
  ~CKYSocket() override;
  CKYSocket(const CKYSocket&) = delete;
  CKYSocket& operator=(const CKYSocket&) = delete;

  virtual bool IsValid() const { return socket_ != platform::kInvalidSocket; }
  virtual int32_t Open(const char* host, uint16_t port);
  virtual int32_t Close();

  // These choose the local address for a later Open, and are refused while the socket is open.
  virtual int32_t Bind(uint16_t port);
  virtual int32_t Bind(const char* host);
  virtual int32_t Bind(const CKYSocketAddress& address);
  // The address of the named interface; for null, the family's any-address.
  virtual int32_t BindEth(const char* name, int family);

  virtual int32_t EnableBlock(bool block);

  // Sends everything and returns the count. Gives -2 once the time has passed, even when some
  // bytes have left, which it notices up to a second late; kSendFailed on an error.
  virtual int32_t Send(const void* data, int32_t length, uint32_t timeout_ms);
  // These keep a copy of the text for OnSend.
  virtual int32_t Send(const zolbase::CKYString* text, const CKYSocketAddress* peer);
  virtual int32_t Send(const zolbase::CKYString* text);
  // The count of bytes; 0 when none came in time; -1 on an error or when the peer has closed.
  virtual int32_t Recv(void* buffer, int32_t size, uint32_t timeout_ms);

  // Enters the socket in the given sets, in `write` only when it IsSending or is forced to.
  // Raises `highest` to the handle, and returns it.
  virtual platform::Socket Select(platform::Socket& highest, SocketSet* read, SocketSet* write,
                                  SocketSet* error, bool force_write);
  virtual bool IsSending() const { return false; }

  // One transfer, if the socket is in the set that SocketSet::Wait left or, for a null set, if it
  // is ready now. The count of bytes; 0 when nothing could be done.
  virtual int32_t OnSend(const SocketSet* ready);
  virtual int32_t OnRecv(const SocketSet* ready, void* buffer, int32_t size);
  virtual int32_t OnRecv(const SocketSet* ready, CKYSocketMSG* message);
  // Appends to the receive buffer and returns its new length; -8 when it is full.
  virtual int32_t OnRecv(const SocketSet* ready);

  virtual zolbase::CKYString* GetSendBuf() { return nullptr; }
  virtual zolbase::CKYString* GetRecvBuf() { return nullptr; }

  platform::Socket GetSocket() const { return socket_; }
  CKYSocketAddress& GetLocal() { return local_; }
  CKYSocketAddress& GetPeer() { return peer_; }
  // -4 for null.
  int32_t GetLocal(CKYSocketAddress* out) const;
  int32_t GetPeer(CKYSocketAddress* out) const;

  // A non-blocking socket bound to the address, which then holds the port really bound; or the
  // invalid handle. The caller closes it.
  static platform::Socket TCPOpen(CKYSocketAddress* address);
  static platform::Socket UDPOpen(CKYSocketAddress* address);
  static int32_t EnableBlock(platform::Socket socket, bool block);
  // Writes the address in network order; all ones for a text that is no IPv4 address.
  static int32_t GetIPv4Addr(const char* text, uint32_t* address, uint32_t* unused = nullptr);

  // `local` is the interface's address. -4 for a missing argument or mixed families, -10 for any
  // family but IPv4, -1 when the system refuses.
  static int32_t MCASTGroupAdd(platform::Socket socket, const CKYSocketAddress& local,
                               const CKYSocketAddress& group);
  static int32_t MCASTGroupDrop(platform::Socket socket, const CKYSocketAddress& local,
                                const CKYSocketAddress& group);
  static int32_t MCASTEnableLoop(platform::Socket socket, bool enable);

 protected:
  // Takes the host and port as the peer, and opens a socket on its family's any-address. False,
  // with no socket made, when one is open already or a step fails.
  bool OpenTowards(const char* host, uint16_t port, int type);
  // 0 when connected, or kConnectInProgress; -1 closes the socket.
  int32_t ConnectToPeer(bool block);
  // Parses the host into the peer address. False when the socket is open or there is no such peer.
  bool ChoosePeer(const char* host, uint16_t port);
  // Ends both directions before closing.
  int32_t ShutdownAndClose();

  platform::Socket socket_ = platform::kInvalidSocket;
  CKYSocketAddress local_;
  CKYSocketAddress peer_;
};

// A stream socket with a send and a receive buffer.
class ZOL_API CKYSocketTCP : public CKYSocket {
 public:
  CKYSocketTCP();
  ~CKYSocketTCP() override;

  using CKYSocket::OnRecv;
  using CKYSocket::Send;

  // Starts a non-blocking connect.
  int32_t Open(const char* host, uint16_t port) override;
  // Drops what has not been sent.
  int32_t Close() override;
  int32_t Send(const void* data, int32_t length, uint32_t timeout_ms) override;
  int32_t Send(const zolbase::CKYString* text) override;
  int32_t Recv(void* buffer, int32_t size, uint32_t timeout_ms) override;
  bool IsSending() const override;
  int32_t OnSend(const SocketSet* ready) override;
  int32_t OnRecv(const SocketSet* ready, void* buffer, int32_t size) override;
  int32_t OnRecv(const SocketSet* ready) override;
  zolbase::CKYString* GetSendBuf() override { return &send_buffer_; }
  zolbase::CKYString* GetRecvBuf() override { return &recv_buffer_; }

  // Becomes the next connection, non-blocking. -5 for the invalid handle, -7 when already open.
  virtual int32_t Accept(platform::Socket listener);
  // Without blocking, 0 also means that the connect is still going on.
  virtual int32_t OpenSock(const char* host, uint16_t port, bool block);
  // Waits for the connect to end, for at most 3 x (timeout_ms + 100) milliseconds.
  virtual int32_t OpenSockEx(const char* host, uint16_t port, bool block, uint32_t timeout_ms);
  // This socket has no TLS: both do nothing, and return 0.
  virtual int32_t SetUseSsl(bool use);
  virtual int32_t SetCertsPathName(const char* ca, const char* certificate, const char* key);
  // One send that bypasses the buffer. A null set means "try".
  virtual int32_t OnSend(const SocketSet* ready, const void* data, int32_t length);
  // Hands the connection and the buffered bytes to a closed socket. -4 for null, else -7.
  virtual int32_t MoveTo(CKYSocketTCP* target);

 private:
  zolbase::CKYString send_buffer_;
  zolbase::CKYString recv_buffer_;
};

// A datagram socket with a queue of outgoing messages.
class ZOL_API CKYSocketUDP : public CKYSocket {
 public:
  using CKYSocket::OnRecv;

  // Opens on the local address (see Bind), non-blocking. The arguments are not used.
  int32_t Open(const char* host, uint16_t port) override;
  // Drops what has not been sent.
  int32_t Close() override;
  int32_t Send(const void* data, int32_t length, uint32_t timeout_ms) override;
  // A null peer means the socket's own.
  int32_t Send(const zolbase::CKYString* text, const CKYSocketAddress* peer) override;
  int32_t Send(const zolbase::CKYString* text) override;
  // A datagram that does not fit is lost, and gives -1.
  int32_t Recv(void* buffer, int32_t size, uint32_t timeout_ms) override;
  bool IsSending() const override { return !send_queue_.empty(); }
  // Sends the oldest message, which is gone whatever the result.
  int32_t OnSend(const SocketSet* ready) override;
  // Appends one datagram to the message's payload, in room that the caller has reserved, and sets
  // both its addresses. A datagram that does not fit is lost, and gives -1.
  int32_t OnRecv(const SocketSet* ready, CKYSocketMSG* message) override;

  // Opens a blocking socket that is connected to the peer.
  virtual int32_t OpenEx(const char* host, uint16_t port);

 private:
  std::deque<CKYSocketMSG> send_queue_;
};

// A datagram socket that is a member of an IPv4 multicast group while it is open.
class ZOL_API CKYSocketMCAST : public CKYSocketUDP {
 public:
  ~CKYSocketMCAST() override;

  // Joins the group `host` on the interface of the local address. Fails as MCASTGroupAdd does.
  int32_t Open(const char* host, uint16_t port) override;
  int32_t Close() override;
};

// A bound, non-blocking socket of type SOCK_STREAM (listening) or SOCK_DGRAM, or -1. A null host
// means every local address, of both families where the system can. `service` is the port in
// decimal. `info`, when given, learns what kind of socket it is. The caller closes it.
ZOL_API platform::Socket CreateTcpListenSocket(const char* host, const char* service,
                                               platform::AddressInfo* info, int type);

}  // namespace zolcloud
