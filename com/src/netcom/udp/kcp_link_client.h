#pragma once

#include <boost/enable_shared_from_this.hpp>
#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "platform/socket_types.h"
#include "toolkit/bytes.h"
#include "toolkit/kymutex.h"
#include "udp/kcp_link_conn.h"
#include "udp/kcp_param.h"
#include "udp/link_packet.h"
#include "udp/net_com_kcp.h"
#include "udp/transport_conn.h"

namespace zolcloud {

// Carries any number of links over one conversation with a device, and ends that conversation when
// it is destroyed. Held by a shared reference. Init comes first; after it any thread may call.
//
// No operation waits for a callback or calls one, so the user may hold its own locks around them.
class KcpLinkClient : public boost::enable_shared_from_this<KcpLinkClient> {
 public:
  // All run on the "KcpServer" thread, one at a time and with no lock held: they may block, take
  // locks, send and close. One may still arrive for a link that another thread has just closed,
  // or after the user has let go of the client, so they hold weak references to the user.
  struct Callbacks {
    // Whether the conversation has room for more data. Also follows each connect reply.
    std::function<void(const KcpLinkConnPtr& link, bool available)> on_buffer_state;
    // The link has connected, or was refused, closed by the device or lost. In those three cases
    // the user still calls OnClose.
    std::function<void(const KcpLinkConnPtr& link)> on_connection;
    // One data packet's payload, valid during the call.
    std::function<void(const KcpLinkConnPtr& link, ByteView payload)> on_data;
    // The conversation can carry nothing more: each link has been reported lost, and one that is
    // opened later is lost at once. Only where all links share one stream. May come again.
    std::function<void()> on_lost;
  };

  explicit KcpLinkClient(NetComKcpPtr holder);
  ~KcpLinkClient();

  // Opens the conversation with the device at `address` ("ip:port"): over KCP when `mode`, the link
  // kind, is 1, else over reliable UDP. `param` may be null. Returns 0.
  int Init(platform::Socket socket, uint32_t conv, const std::string& address,
           const KcpParam* param, int mode);
  void SetCallbacks(Callbacks callbacks);
  const kcp::IKcpConnPtr& connection() const { return conn_; }

  // Asks the device for the link. One that has the same id is forgotten.
  void Connect(const KcpLinkConnPtr& link);
  // Tells the device, behind the data already sent, and forgets the link. Calls no callback.
  void OnClose(uint32_t link_id);

 private:
  using Links = std::map<uint32_t, KcpLinkConnPtr>;

  void OnConnect(const KcpLinkConnPtr& link);
  void OnMessage(const udp::Message& message);
  void OnState(int state);
  // `cut`: bytes from the device may be missing: a gap is known, or the device fell silent.
  void Lose(const KcpLinkConnPtr& link, bool cut);
  bool LinksShareOneStream() const;
  bool DoRecvData(LinkStream& stream, ByteView bytes);
  void Dispatch(ByteView bytes);
  void OnP2PRequConnect(const LinkPacket& packet);
  void OnP2PRequDisconect(const LinkHead& head);
  bool Disconnect(const KcpLinkConnPtr& link);
  void OnData(const LinkPacket& packet);

  KcpLinkConnPtr Find(uint32_t link_id) const;
  static bool Erase(Links& links, const KcpLinkConnPtr& link);
  template <typename Handler, typename... Arguments>
  void Notify(Handler Callbacks::*callback, const Arguments&... arguments) const;

  const NetComKcpPtr holder_;
  kcp::IKcpConnPtr conn_;
  LinkStream stream_;  // where all links share one stream; the "KcpServer" thread only

  mutable zolbase::CKYMutex mutex_;  // guards the rest; taken before the connection's locks
  std::shared_ptr<const Callbacks> callbacks_;
  Links opening_;  // on their way to OnConnect
  Links links_;
};

using KcpLinkClientPtr = boost::shared_ptr<KcpLinkClient>;

}  // namespace zolcloud
