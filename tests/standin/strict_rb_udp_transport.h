#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <vector>

#include "standin/device_transport.h"
#include "toolkit/bytes.h"

namespace standin {

// A device's reliable-UDP module written without any of the library's code, as a plain device
// runs it, rough edges included: control packets carry the next send sequence (so a repeated
// SYN+ACK carries the one after the first SYN+ACK's, by default 1), a close sends its FIN at once
// and is over at the first acknowledgement, a FIN ends the stream whatever is still missing, a pure
// SYN that repeats a peer id for which a connection exists is dropped, and an MSS probe answered
// twice raises the MSS past what has passed. It serves the one client address of its socket,
// across all the sessions from there.
//
// Two of the options change it: rb_udp_syn_ack_sequence is the sequence of its SYN+ACK, and with
// rb_udp_close_once_acknowledged a close waits, the connection still established, until all that
// was sent has been acknowledged, and only then sends its FIN.
//
// Its clock counts milliseconds: the steady clock unless one is given. The device's thread only.
class StrictRbUdpTransport final : public DeviceTransport {
 public:
  using Clock = std::function<uint32_t()>;

  explicit StrictRbUdpTransport(User& user, const DeviceOptions& options = {}, Clock clock = {});
  ~StrictRbUdpTransport() override;

  // The Internet checksum of a 28-byte head, its own field taken as 0.
  static uint16_t HeadChecksum(zolcloud::ByteView head);

  bool Input(zolcloud::ByteView datagram) override;
  void Update() override;
  bool CanSend(uint32_t stream) const override;
  void Send(uint32_t stream, zolcloud::ByteView bytes) override;
  void Close(uint32_t stream) override;

 private:
  struct Head;
  struct Packet;
  struct Segment;
  struct Conn;
  struct Event {
    enum Type : uint32_t { kAccepted = 1, kClosed = 2, kDataAvailable = 3 };
    Type type;
    uint32_t id;
  };
  struct Slot {
    uint32_t id = 0;
    std::unique_ptr<Conn> conn;
  };

  // The connection table: ids are generation << 24 | slot, and a stale id finds nothing.
  uint32_t AddConn(std::unique_ptr<Conn> conn);
  Conn* Find(uint32_t id) const;
  std::vector<uint32_t> Ids() const;

  void InputDatagram(zolcloud::ByteView datagram);
  void OnRequest(const Head& head);
  void OnSynReceived(Conn& conn, const Head& head);
  void OnEstablished(Conn& conn, const Head& head, zolcloud::ByteView payload);
  void OnFinWait(Conn& conn, const Head& head);
  void OnData(Conn& conn, const Head& head, zolcloud::ByteView payload);
  void OnAck(Conn& conn, uint32_t ack);

  void RunModule();
  void SendWaiting(Conn& conn);
  void Timer(Conn& conn);
  // False when the connection has been deleted.
  bool EstablishedTimer(Conn& conn);
  void AdjustWindow(Conn& conn);
  void Retransmit(Conn& conn);
  void CloseNow(Conn& conn);
  void Delete(Conn& conn);
  void TakeEvents();
  void Raise(Event::Type type, uint32_t id);

  void SendControl(Conn& conn, uint16_t control_flags);
  void SendHeartbeat(Conn& conn, bool answer);
  void SendProbe(Conn& conn, uint16_t size);
  void SendBareAck(uint32_t receiver, uint32_t sender);
  void SendPacket(zolcloud::Bytes& datagram);

  User& user_;
  const Clock clock_;
  const uint32_t syn_ack_sequence_;
  const bool close_once_acknowledged_;
  std::vector<Slot> slots_;  // grown as needed, in the order of the ids' slots
  uint32_t generation_ = 0;
  uint32_t last_slot_ = 0;
  int removed_since_restart_ = 0;
  std::deque<Event> events_;  // bounded; an event that finds it full is lost
  uint32_t now_ = 0;
};

}  // namespace standin
