#pragma once

#include <functional>
#include <memory>

#include "platform/clock.h"
#include "rbudp/closed_conns.h"
#include "rbudp/index_table.h"
#include "rbudp/logic_conn.h"
#include "rbudp/tools_queue.h"

// The reliable-UDP protocol: any number of logic connections to one peer. The module touches no
// socket. Its owner feeds it datagrams, runs its timers every few milliseconds, and drains its
// events after each of the two, all on one thread. Callbacks must not call into the module.
namespace zolcloud {

enum class RbUdpSendKind { kData = 0, kHeartbeat = 2, kControl = 3 };

struct RbUdpModule {
  using SendCallback = std::function<void(const RbUdpPeer&, ByteView datagram, RbUdpSendKind)>;
  using ReceiveCallback = std::function<void(uint32_t connection_id, const RbUdpPeer&,
                                             uint32_t sequence, ByteView payload)>;

  SendCallback send;
  ReceiveCallback receive_unreliable;                           // optional
  std::function<uint64_t()> clock = platform::MonotonicMillis;  // never goes back
  std::unique_ptr<IndexTable<LogicConn>> connections;
  ClosedConns closed;  // whose ids the table's generations hold, so it goes first
  std::unique_ptr<ToolsQueue> events;
  // The owner's passes, counted by ZOL_F_RB_UDP_StartPass.
  uint64_t passes = 0;
  size_t peer_opened = 0;       // connections that the peer has opened
  size_t max_peer_opened = 64;  // requests beyond that get no answer
  // Lines logged for what the peer sent, in the second that ends at the stamp.
  uint64_t peer_log_second_ends = 0;
  uint32_t peer_log_lines = 0;
};

// Null when memory has run out.
std::unique_ptr<RbUdpModule> ZOL_F_RB_UDP_CreateRbUdpModule(RbUdpModule::SendCallback send);
// The peer is not told.
void ZOL_F_RB_UDP_DestroyRbUdpModule(std::unique_ptr<RbUdpModule>& module);

// Opens a connection and returns its id, or 0. kConnectResult tells how the handshake went.
uint32_t ZOL_F_RB_UDP_SetupLogicConnect(RbUdpModule& module, const RbUdpPeer& peer);

// Ends a connection, with no kClosed event. An established one first sends what it has queued,
// discarding whatever arrives meanwhile; it is reset when the peer acknowledges none of that for
// as long as the heartbeat time-out.
void ZOL_F_RB_UDP_CloseLogicConnect(RbUdpModule& module, uint32_t id);

// Queues the data and sends what the window allows: 1, or 0 when it is refused, perhaps after a
// part of it. Any amount is taken; the owner holds back while LogicConn::CanTakeData is false.
int ZOL_F_RB_UDP_SendData(RbUdpModule* module, uint32_t id, ByteView data);

// Moves up to `capacity` received bytes to `out` and returns their number.
size_t ZOL_F_RB_UDP_RecvData(RbUdpModule& module, uint32_t id, uint8_t* out, size_t capacity);

// Takes any bytes. 1, also for a datagram that is dropped; 0 when a connection that it asks for
// cannot be made.
int ZOL_F_RB_UDP_PR_InputRecvUdpData(RbUdpModule& module, const RbUdpPeer& from, ByteView datagram);

// Whether the datagram is sound and comes from the other end of an existing connection.
bool ZOL_F_RB_UDP_IsOfConnection(const RbUdpModule& module, ByteView datagram);

// For every connection: sends what waits, then does what its timers ask for.
void ZOL_F_RB_UDP_DoTimers(RbUdpModule& module);

// Begins one of the owner's passes, whose datagrams it then hands in. They all came before anything
// that the pass sends, except those that come while it runs the timers, so an answer that the pass
// hands in is never taken for what the pass itself sent.
inline void ZOL_F_RB_UDP_StartPass(RbUdpModule& module) { ++module.passes; }

// Whether no connection has data that waits or is in flight.
bool AllRbUdpDataAcknowledged(RbUdpModule& module);

// Whether the id is of a connection of the module, or of one that we closed and that its peer may
// still hold.
bool RbUdpKnowsId(const RbUdpModule& module, uint32_t id);

// Null when there is none. Valid until the next call into the module.
inline LogicConn* ZOL_F_RB_UDP_FindLogicConn(const RbUdpModule& module, uint32_t id) {
  return ZOL_F_MIT_QueryDataItemByDataId(*module.connections, id);
}

// 1 with the oldest event; 0 when there is none.
inline int ZOL_F_TOOLS_QUEUE_GetData(RbUdpModule& module, RbUdpEvent& event) {
  return ZOL_F_TOOLS_QUEUE_GetData(*module.events, event);
}

}  // namespace zolcloud
