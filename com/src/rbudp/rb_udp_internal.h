#pragma once

#include "rbudp/rb_udp.h"
#include "rbudp/udp_datagram_head.h"

// What the protocol's three sources share. An int result is 1 for success and 0 for failure.
namespace zolcloud {

// Logs "<function> <what>" and returns 0.
int RbUdpFail(const char* function, const char* what);
// The same for a datagram's fault. Anybody can send those, so no more than a few lines a second.
int RbUdpPeerFail(RbUdpModule& module, const char* function, const char* what);

// A peer gives up on a connection when its heartbeats have gone unanswered for this long.
constexpr uint64_t kHeartbeatTimeoutMs = 120'000;

// --- Packets (rb_udp_packets.cpp)

// A head from us to the other end of the connection, with the present sequence numbers.
UdpDatagramHead MakeRbUdpHead(const LogicConn& conn, uint16_t flags);
// Writes the head, with its packet size and checksum, to the front of the datagram.
void SealRbUdpDatagram(UdpDatagramHead head, uint8_t* datagram, size_t size);

int ZOL_F_RB_UDP_PR_SendRbUdpData(RbUdpModule& module, LogicConn& conn, ByteView sealed_datagram,
                                  RbUdpSendKind kind);
// A bare head that belongs to no connection.
int ZOL_F_RB_UDP_PR_SendUdpData(RbUdpModule& module, const RbUdpPeer& peer,
                                const UdpDatagramHead& head);
// The head of a control packet or heartbeat of the connection's, as the senders below send it.
UdpDatagramHead MakeRbUdpBareHead(const LogicConn& conn, uint16_t flags);
// `control` is any of the head's ACK, RST, SYN and FIN bits.
int ZOL_F_RB_UDP_SP_SendLogicProPacket(RbUdpModule& module, LogicConn& conn, uint16_t control);
int ZOL_F_RB_UDP_SP_SendBeartRequMsg(RbUdpModule& module, LogicConn& conn);
int ZOL_F_RB_UDP_SP_SendBeartRespMsg(RbUdpModule& module, LogicConn& conn);
int ZOL_F_RB_UDP_SP_TestMss_SendBeartRequMsg(RbUdpModule& module, LogicConn& conn, int size);
int ZOL_F_RB_UDP_SP_SendAckPacket(RbUdpModule& module, const RbUdpPeer& peer, uint32_t receiver_id,
                                  uint32_t sender_id);

// --- Opening and closing (rb_udp.cpp)

// False when the queue is full; the event is then lost.
bool RaiseRbUdpEvent(RbUdpModule& module, const LogicConn& conn, RbUdpEvent::Type type,
                     RbUdpEvent::Result result = RbUdpEvent::kConnected);
// Sends FIN if the application has closed the connection and all its data is acknowledged.
void FinishRbUdpClose(RbUdpModule& module, LogicConn& conn);

LogicConn* ZOL_F_RB_UDP_PR_CreateLogicConnData(RbUdpModule& module, const RbUdpPeer& peer,
                                               uint32_t peer_id);
// Raises kClosed, unless the owner knows already, and destroys the connection.
void ZOL_F_RB_UDP_PR_DeleteLogicConnData(RbUdpModule& module, LogicConn& conn);
// May delete the connection.
void ZOL_F_RB_UDP_PR_DoStateTimer(RbUdpModule& module, LogicConn& conn);

// --- Established connections (rb_udp_transfer.cpp)

// A peer's account of the datagrams that it has sent.
struct LossReport {
  bool of_unreliable = false;
  uint32_t sent = 0;
  bool reset = false;
  uint32_t value = 0;
};
// Nothing when the payload of an unreliable datagram is not a report.
std::optional<LossReport> DecodeLossReport(ByteView payload);
void ZOL_F_RB_UDP_PR_UpdateLossStat(RbUdpStatistics& statistics, const LossReport& report);

// Appends one packet to the wait list.
int ZOL_F_RB_UDP_PR_SendSjDataPacket(LogicConn& conn, ByteView payload);
// Sends waiting packets as far as the window allows.
void ZOL_F_RB_UDP_PR_DoWaitSendList(RbUdpModule& module, LogicConn& conn);
// Takes an acknowledgement.
void ZOL_F_RB_UDP_PR_DoSendList(RbUdpModule& module, LogicConn& conn, uint32_t ack);
// These two may delete the connection.
void ZOL_F_RB_UDP_PR_DoStateTimer_ESTABLISHED(RbUdpModule& module, LogicConn& conn);
void ZOL_F_RB_UDP_PR_DoRecvData_CONN_STATE_ESTABLISHED(RbUdpModule& module, LogicConn& conn,
                                                       const UdpDatagramHead& head,
                                                       ByteView payload);

}  // namespace zolcloud
