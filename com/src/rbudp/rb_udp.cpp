#include "rbudp/rb_udp.h"

#include <new>

#include "rbudp/rb_udp_internal.h"
#include "toolkit/kylog.h"
#include "toolkit/log_tags.h"

namespace zolcloud {
namespace {

using Head = UdpDatagramHead;

constexpr uint64_t kControlRepeatMs = 500;
constexpr uint64_t kHandshakeGiveUpMs = 20'000;
constexpr uint64_t kCloseGiveUpMs = 60'000;
// Stands in for a handshake that was too quick to measure.
constexpr uint64_t kUnmeasuredRttMs = 30;
// What a repeated SYN+ACK carries, from a peer whose stream begins at 1.
constexpr uint32_t kRepeatedSynAckSequence = 1;

constexpr uint32_t kPeerLogLinesPerSecond = 10;

constexpr char kNotCreated[] = "ZOL_F_RB_UDP_PR_CreateLogicConnData fail.";

int ZOL_F_RB_UDP_PR_InitData(RbUdpModule& module) {
  module.connections = ZOL_F_MIT_CreateIndexTableModule<LogicConn>();
  if (!module.connections) return RbUdpFail(__func__, "ZOL_F_MIT_CreateIndexTableModule fail.");
  if (!ZOL_F_TOOLS_QUEUE_InitQueue(module.events)) {
    return RbUdpFail(__func__, "ZOL_F_TOOLS_QUEUE_InitQueue fail.");
  }
  return 1;
}

// The visitor may delete the connection that it is given.
template <class Visitor>
void ForEachConnection(RbUdpModule& module, Visitor visit) {
  uint32_t id = 0;
  for (LogicConn* conn = ZOL_F_MIT_QueryFirstDataItem(*module.connections, id); conn;
       conn = ZOL_F_MIT_QueryNextDataItem(*module.connections, id)) {
    visit(*conn);
  }
}

// Every state but the established one repeats a control packet until the peer answers it.
void SendPacketOfState(RbUdpModule& module, LogicConn& conn) {
  uint16_t control = Head::kFin;
  if (conn.state == CONN_STATE_SYN_SENT) control = Head::kSyn;
  if (conn.state == CONN_STATE_SYN_RCVD) control = Head::kSyn | Head::kAck;
  ZOL_F_RB_UDP_SP_SendLogicProPacket(module, conn, control);
}

void EnterState(RbUdpModule& module, LogicConn& conn, ConnState state) {
  conn.state = state;
  conn.timer_stamp = conn.state_stamp = module.clock();
  if (state != CONN_STATE_ESTABLISHED) SendPacketOfState(module, conn);
}

void Establish(RbUdpModule& module, LogicConn& conn, RbUdpEvent::Type report) {
  const uint64_t now = module.clock();
  const uint64_t round_trip = now - conn.timer_stamp;
  conn.rtt = round_trip > 0 ? round_trip : kUnmeasuredRttMs;
  conn.TakeLeastRtt(round_trip);
  conn.probe_least_round_trip = round_trip;
  conn.probe_most_round_trip = now - conn.state_stamp;
  EnterState(module, conn, CONN_STATE_ESTABLISHED);
  RaiseRbUdpEvent(module, conn, report);
}

// What is wrong with the datagram that begins with this head; null when nothing is.
const char* FindFlaw(const std::optional<Head>& head, size_t size) {
  if (!head || head->packet_flag != Head::kPacketFlag || head->packet_size != size) {
    return "dwPacketFlag or usPacketSize error.";
  }
  if (head->checksum != ZOL_F_SYS_CheckSum(*head)) return "ZOL_F_SYS_CheckSum fail.";
  if (!head->Has(Head::kRut)) return "dwFlagRUT is 0.";
  return nullptr;
}

// Ids come round again, so what a device still sends for a connection of an earlier session can
// name one of ours. Only the sender's id tells them apart, once it is known; before that, only a
// SYN+ACK is taken.
LogicConn* FindAddressee(const RbUdpModule& module, const Head& head) {
  LogicConn* conn = ZOL_F_RB_UDP_FindLogicConn(module, head.receiver_id);
  if (!conn) return nullptr;
  return conn->state == CONN_STATE_SYN_SENT || conn->peer_id == head.sender_id ? conn : nullptr;
}

// False when the connection cannot be made.
bool TakeConnectionRequest(RbUdpModule& module, const RbUdpPeer& from, const Head& syn) {
  bool repeated = false;
  ForEachConnection(module, [&](const LogicConn& conn) {
    repeated = repeated || (conn.peer == from && conn.peer_id == syn.sender_id);
  });
  if (repeated) return true;
  if (module.peer_opened >= module.max_peer_opened) {
    RbUdpPeerFail(module, "ZOL_F_RB_UDP_PR_InputRecvUdpData",
                  "refused: the peer holds as many connections as it may open.");
    return true;
  }
  LogicConn* conn = ZOL_F_RB_UDP_PR_CreateLogicConnData(module, from, syn.sender_id);
  if (!conn) return false;
  ++module.peer_opened;
  conn->opened_by_peer = true;
  conn->next_expected = syn.sequence + 1;
  conn->option = syn.Has(Head::kOption);
  ++conn->reliable.received;
  EnterState(module, *conn, CONN_STATE_SYN_RCVD);
  return true;
}

void TakeUnreliable(RbUdpModule& module, LogicConn& conn, const RbUdpPeer& from, const Head& head,
                    ByteView payload) {
  ++conn.unreliable.received;
  if (const auto report = DecodeLossReport(payload)) {
    ZOL_F_RB_UDP_PR_UpdateLossStat(report->of_unreliable ? conn.unreliable : conn.reliable,
                                   *report);
  }
  if (module.receive_unreliable) module.receive_unreliable(conn.id, from, head.sequence, payload);
}

void TakeInSynRcvd(RbUdpModule& module, LogicConn& conn, const Head& head) {
  if (head.Has(Head::kFin)) {
    ZOL_F_RB_UDP_SP_SendLogicProPacket(module, conn, Head::kAck);
    ZOL_F_RB_UDP_PR_DeleteLogicConnData(module, conn);
  } else if (head.Has(Head::kSyn)) {
    conn.next_expected = head.sequence + 1;
    SendPacketOfState(module, conn);
  } else if (head.Has(Head::kAck)) {
    Establish(module, conn, RbUdpEvent::kAccepted);
  }
}

void TakeInSynSent(RbUdpModule& module, LogicConn& conn, const Head& head) {
  if (!head.Has(Head::kSyn | Head::kAck)) return;
  conn.peer_id = head.sender_id;
  // A peer's first byte follows its SYN+ACK's sequence, wherever it begins. A peer that repeats a
  // SYN+ACK gives the repeat its next sequence, 1, and its first byte is 1 either way.
  conn.next_expected = head.sequence == kRepeatedSynAckSequence ? head.sequence : head.sequence + 1;
  ZOL_F_RB_UDP_SP_SendLogicProPacket(module, conn, Head::kAck);
  Establish(module, conn, RbUdpEvent::kConnectResult);
}

// Destroys the connection; with `keep_id`, its id stays held for the caller.
void DeleteConn(RbUdpModule& module, LogicConn& conn, bool keep_id) {
  if (!conn.close_reported && !conn.app_closed) {
    RaiseRbUdpEvent(module, conn, RbUdpEvent::kClosed,
                    conn.MayBeCut() ? RbUdpEvent::kBytesMissing : RbUdpEvent::kConnected);
  }
  if (conn.opened_by_peer) --module.peer_opened;
  if (keep_id) {
    ZOL_F_MIT_RemoveDataItemKeepingId(*module.connections, conn.id);
  } else {
    ZOL_F_MIT_RemoveDataItem(*module.connections, conn.id);
  }
}

// A peer's datagram that carries ACK and nothing else.
bool IsPureAck(const Head& head) {
  return head.Has(Head::kAck) && (head.flags & (Head::kData | Head::kHeartbeat | Head::kSyn |
                                                Head::kFin | Head::kRst)) == 0;
}

// The answer of a peer that no longer holds the connection to a FIN for it.
bool IsBareAnswer(const Head& ack) {
  return ack.sequence == 0 && ack.acknowledgement == 0 && ack.window == 0;
}

// Whether a pure ACK may be the answer to our last FIN of a peer that held the connection. That
// acknowledges all that we sent, and comes no sooner than the least round trip after the FIN. An
// earlier one left the peer before the FIN arrived: a copy, or the answer to a copy of our data.
// Where no round trip was measured, any counts.
bool MayAnswerFin(const ClosedConn& closed, const Head& ack, uint64_t now) {
  if (ack.acknowledgement != closed.fin_sequence) return false;
  return !closed.least_round_trip || now - closed.fin_sent >= *closed.least_round_trip;
}

void SendFinOnceMore(RbUdpModule& module, ClosedConn& closed, uint64_t now) {
  ZOL_F_RB_UDP_PR_SendUdpData(module, closed.peer, closed.fin);
  closed.fin_sent = now;
  closed.fin_sent_again = true;
}

// The ACK ends the connection, as the state table has it, but what the peer may still need of it
// is kept.
void RememberClosed(RbUdpModule& module, LogicConn& conn, const Head& ack) {
  const uint64_t now = module.clock();
  ClosedConn closed;
  closed.id = conn.id;
  closed.peer_id = conn.peer_id;
  closed.peer = conn.peer;
  closed.fin = MakeRbUdpBareHead(conn, Head::kFin);
  closed.fin_sequence = conn.next_sequence;
  closed.fin_sent = conn.timer_stamp;
  closed.least_round_trip = conn.least_rtt;
  // The answers to data sent again just before the FIN can come as late as the FIN's own.
  closed.answer_doubtful = conn.last_resent && conn.timer_stamp - *conn.last_resent < conn.rtt;
  closed.answer_seen =
      IsBareAnswer(ack) || (!closed.answer_doubtful && MayAnswerFin(closed, ack, now));
  closed.repeats_end = conn.state_stamp + kCloseGiveUpMs;
  closed.heard = now;
  closed.generations = module.connections->generations;
  DeleteConn(module, conn, /*keep_id=*/true);
  module.closed.Add(closed);
}

void TakeInFinWait(RbUdpModule& module, LogicConn& conn, const Head& head) {
  if (head.Has(Head::kFin)) {
    conn.next_expected = head.sequence + 1;
    ZOL_F_RB_UDP_SP_SendLogicProPacket(module, conn, Head::kAck);
  }
  // Data and heartbeat answers carry ACK too, but come from a peer that has not seen our FIN. A
  // peer that sends its own FIN is closing, and needs nothing more of ours.
  if (head.Has(Head::kAck) && !head.Has(Head::kData) && !head.Has(Head::kHeartbeat)) {
    if (head.Has(Head::kFin)) return ZOL_F_RB_UDP_PR_DeleteLogicConnData(module, conn);
    RememberClosed(module, conn, head);
  }
}

// The connection that we closed, if the datagram comes from its peer. As for a live connection, the
// two ids tell the peer, wherever it now sends from: a NAT may have rebound it meanwhile.
ClosedConn* FindClosed(RbUdpModule& module, const Head& head) {
  if (head.receiver_id == 0 || head.Has(Head::kUnreliable)) return nullptr;
  ClosedConn* closed = module.closed.Find(head.receiver_id);
  if (!closed || closed->peer_id != head.sender_id) return nullptr;
  return closed;
}

// What the peer of a connection that we closed still sends for it tells that it may hold the
// connection, so our FIN goes again, and is repeated until an answer may have come; never more
// often than the connection repeated it. What may answer it is not answered, so that the two ends
// never go on answering each other. The answer to a FIN that we sent again ends the closed
// connection; one to the connection's own FIN may be a late copy of an earlier ACK, so the peer's
// datagrams are still answered until they stop, and where data went again just before the FIN, the
// FIN is repeated until the answer to a repeat comes.
void TakeForClosed(RbUdpModule& module, ClosedConn& closed, const RbUdpPeer& from,
                   const Head& head) {
  const uint64_t now = module.clock();
  if (head.Has(Head::kFin)) {
    // The peer is closing as well, and waits for nothing but this.
    ZOL_F_RB_UDP_SP_SendAckPacket(module, from, head.sender_id, head.receiver_id);
    return module.closed.Remove(closed.id);
  }
  if (head.Has(Head::kRst) || (IsPureAck(head) && IsBareAnswer(head))) {
    return module.closed.Remove(closed.id);
  }
  closed.heard = now;
  // Our FIN goes where the peer now is.
  closed.peer.address = from.address;
  closed.peer.port = from.port;
  if (IsPureAck(head) && MayAnswerFin(closed, head, now)) {
    if (closed.fin_sent_again) return module.closed.Remove(closed.id);
    if (!closed.answer_doubtful) closed.answer_seen = true;
    return;
  }
  closed.answer_seen = false;
  if (now - closed.fin_sent >= kControlRepeatMs) SendFinOnceMore(module, closed, now);
}

// Until an answer may have come, a closed connection's FIN is repeated as the connection would
// have repeated it. It is forgotten once its peer has been silent for as long as the peer's own
// time-out, by which time the peer holds it no longer.
void RunClosedConns(RbUdpModule& module) {
  if (module.closed.empty()) return;
  const uint64_t now = module.clock();
  module.closed.RemoveIf(
      [now](const ClosedConn& closed) { return now - closed.heard >= kHeartbeatTimeoutMs; });
  module.closed.ForEach([&](ClosedConn& closed) {
    if (!closed.answer_seen && now < closed.repeats_end &&
        now - closed.fin_sent >= kControlRepeatMs) {
      SendFinOnceMore(module, closed, now);
    }
  });
}

void TakeReliable(RbUdpModule& module, LogicConn& conn, const RbUdpPeer& from, const Head& head,
                  ByteView payload) {
  ++conn.reliable.received;
  if (head.Has(Head::kRst)) {
    // No connection of the peer's knows our id before it has answered, so this one belongs to an
    // earlier connection that had the id.
    if (conn.state == CONN_STATE_SYN_SENT) return;
    conn.reset_by_peer = true;
    return ZOL_F_RB_UDP_PR_DeleteLogicConnData(module, conn);
  }
  conn.peer.address = from.address;
  conn.peer.port = from.port;
  switch (conn.state) {
    case CONN_STATE_SYN_RCVD:
      return TakeInSynRcvd(module, conn, head);
    case CONN_STATE_SYN_SENT:
      return TakeInSynSent(module, conn, head);
    case CONN_STATE_ESTABLISHED:
      return ZOL_F_RB_UDP_PR_DoRecvData_CONN_STATE_ESTABLISHED(module, conn, head, payload);
    case CONN_STATE_FIN_WAIT_1:
      return TakeInFinWait(module, conn, head);
  }
}

}  // namespace

int RbUdpFail(const char* function, const char* what) {
  zolbase::KYLogPrintf(kNetComTag, "%s %s", function, what);
  return 0;
}

int RbUdpPeerFail(RbUdpModule& module, const char* function, const char* what) {
  const uint64_t now = module.clock();
  if (now >= module.peer_log_second_ends) {
    module.peer_log_second_ends = now + 1000;
    module.peer_log_lines = 0;
  }
  if (module.peer_log_lines == kPeerLogLinesPerSecond) return 0;
  ++module.peer_log_lines;
  return RbUdpFail(function, what);
}

bool RaiseRbUdpEvent(RbUdpModule& module, const LogicConn& conn, RbUdpEvent::Type type,
                     RbUdpEvent::Result result) {
  const bool option = type == RbUdpEvent::kAccepted && conn.option;
  return module.events->free_slots->TryAcquire() &&
         ZOL_F_TOOLS_QUEUE_PutData(*module.events, {type, conn.id, conn.peer, option, result});
}

std::unique_ptr<RbUdpModule> ZOL_F_RB_UDP_CreateRbUdpModule(RbUdpModule::SendCallback send) {
  std::unique_ptr<RbUdpModule> module(new (std::nothrow) RbUdpModule);
  if (!module) {
    RbUdpFail(__func__, "malloc fail.");
    return nullptr;
  }
  module->send = std::move(send);
  if (!ZOL_F_RB_UDP_PR_InitData(*module)) {
    RbUdpFail(__func__, "ZOL_F_RB_UDP_PR_InitData fail.");
    return nullptr;
  }
  return module;
}

void ZOL_F_RB_UDP_DestroyRbUdpModule(std::unique_ptr<RbUdpModule>& module) {
  if (!module) return;
  module->closed.Clear();
  ZOL_F_MIT_DestroyIndexTableModule(module->connections);
  ZOL_F_TOOLS_QUEUE_DestroyQueue(module->events);
  module.reset();
}

LogicConn* ZOL_F_RB_UDP_PR_CreateLogicConnData(RbUdpModule& module, const RbUdpPeer& peer,
                                               uint32_t peer_id) {
  std::unique_ptr<LogicConn> made;
  try {
    made = std::make_unique<LogicConn>();
  } catch (const std::bad_alloc&) {
    RbUdpFail(__func__, "malloc fail.");
    return nullptr;
  }
  LogicConn* conn = made.get();
  const uint32_t id = ZOL_F_MIT_AddDataItem(*module.connections, std::move(made));
  if (id == 0) {
    RbUdpFail(__func__, "ZOL_F_MIT_AddDataItem fail.");
    return nullptr;
  }
  conn->id = id;
  conn->peer = peer;
  conn->peer_id = peer_id;
  return conn;
}

void ZOL_F_RB_UDP_PR_DeleteLogicConnData(RbUdpModule& module, LogicConn& conn) {
  DeleteConn(module, conn, /*keep_id=*/false);
}

uint32_t ZOL_F_RB_UDP_SetupLogicConnect(RbUdpModule& module, const RbUdpPeer& peer) {
  LogicConn* conn = ZOL_F_RB_UDP_PR_CreateLogicConnData(module, peer, 0);
  if (!conn) return RbUdpFail(__func__, kNotCreated);
  EnterState(module, *conn, CONN_STATE_SYN_SENT);
  return conn->id;
}

void ZOL_F_RB_UDP_CloseLogicConnect(RbUdpModule& module, uint32_t id) {
  LogicConn* conn = ZOL_F_RB_UDP_FindLogicConn(module, id);
  if (!conn || conn->app_closed) return;
  conn->app_closed = true;
  switch (conn->state) {
    case CONN_STATE_SYN_SENT:
      ZOL_F_RB_UDP_SP_SendLogicProPacket(module, *conn, Head::kRst);
      return ZOL_F_RB_UDP_PR_DeleteLogicConnData(module, *conn);
    case CONN_STATE_SYN_RCVD:
      return EnterState(module, *conn, CONN_STATE_FIN_WAIT_1);
    case CONN_STATE_ESTABLISHED:
      conn->state_stamp = module.clock();
      conn->receive_buffer = Bytes();
      conn->receive_cache.clear();
      conn->cached_bytes = 0;
      return FinishRbUdpClose(module, *conn);
    case CONN_STATE_FIN_WAIT_1:
      return;
  }
}

void FinishRbUdpClose(RbUdpModule& module, LogicConn& conn) {
  if (conn.app_closed && conn.AllAcknowledged()) EnterState(module, conn, CONN_STATE_FIN_WAIT_1);
}

int ZOL_F_RB_UDP_PR_InputRecvUdpData(RbUdpModule& module, const RbUdpPeer& from,
                                     ByteView datagram) {
  const auto head = DecodeUdpDatagramHead(datagram);
  if (const char* flaw = FindFlaw(head, datagram.size())) {
    RbUdpPeerFail(module, __func__, flaw);
    return 1;
  }
  const ByteView payload = datagram.Sub(Head::kSize);
  if (LogicConn* conn = FindAddressee(module, *head)) {
    if (head->Has(Head::kUnreliable)) {
      TakeUnreliable(module, *conn, from, *head, payload);
    } else {
      TakeReliable(module, *conn, from, *head, payload);
    }
  } else if (head->receiver_id == 0 && head->Has(Head::kSyn) && !head->Has(Head::kAck)) {
    if (!TakeConnectionRequest(module, from, *head)) return RbUdpFail(__func__, kNotCreated);
  } else if (ClosedConn* closed = FindClosed(module, *head)) {
    TakeForClosed(module, *closed, from, *head);
  } else if (head->Has(Head::kFin)) {
    // Our first answer was lost; without another the peer would go on asking for a minute.
    ZOL_F_RB_UDP_SP_SendAckPacket(module, from, head->sender_id, head->receiver_id);
  }
  return 1;
}

bool ZOL_F_RB_UDP_IsOfConnection(const RbUdpModule& module, ByteView datagram) {
  const auto head = DecodeUdpDatagramHead(datagram);
  if (FindFlaw(head, datagram.size())) return false;
  const LogicConn* conn = FindAddressee(module, *head);
  return conn && (conn->state != CONN_STATE_SYN_SENT || head->Has(Head::kSyn | Head::kAck));
}

void ZOL_F_RB_UDP_PR_DoStateTimer(RbUdpModule& module, LogicConn& conn) {
  if (conn.state == CONN_STATE_ESTABLISHED) {
    return ZOL_F_RB_UDP_PR_DoStateTimer_ESTABLISHED(module, conn);
  }
  const uint64_t now = module.clock();
  if (now - conn.timer_stamp < kControlRepeatMs) return;
  const uint64_t give_up =
      conn.state == CONN_STATE_FIN_WAIT_1 ? kCloseGiveUpMs : kHandshakeGiveUpMs;
  if (now - conn.state_stamp < give_up) {
    conn.timer_stamp = now;
    return SendPacketOfState(module, conn);
  }
  if (conn.state == CONN_STATE_SYN_SENT) {
    RaiseRbUdpEvent(module, conn, RbUdpEvent::kConnectResult, RbUdpEvent::kNoAnswer);
    conn.close_reported = true;
  }
  // Every give-up is an end by silence. A peer that has taken our SYN+ACK may have sent bytes, all
  // of them lost.
  conn.fell_silent = true;
  ZOL_F_RB_UDP_PR_DeleteLogicConnData(module, conn);
}

void ZOL_F_RB_UDP_DoTimers(RbUdpModule& module) {
  ForEachConnection(module, [&module](LogicConn& conn) {
    ZOL_F_RB_UDP_PR_DoWaitSendList(module, conn);
    ZOL_F_RB_UDP_PR_DoStateTimer(module, conn);
  });
  RunClosedConns(module);
}

bool RbUdpKnowsId(const RbUdpModule& module, uint32_t id) {
  return ZOL_F_RB_UDP_FindLogicConn(module, id) || module.closed.Holds(id);
}

bool AllRbUdpDataAcknowledged(RbUdpModule& module) {
  bool all = true;
  ForEachConnection(module, [&all](const LogicConn& conn) { all &= conn.AllAcknowledged(); });
  return all;
}

}  // namespace zolcloud
