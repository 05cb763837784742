#pragma once

#include <array>
#include <bitset>
#include <boost/enable_shared_from_this.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>
#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "netcom/event_loop.h"
#include "p2p/client_connect.h"
#include "p2p/path_test_message.h"
#include "p2p/udp_keep_alive.h"
#include "platform/random.h"
#include "signalling/resp_msg_content.h"
#include "toolkit/kymutex.h"
#include "udp/kcp_link_client.h"
#include "udp/message.h"
#include "udp/net_com_kcp.h"

namespace zolcloud {

// How a path test reports to its session; never under a lock.
class P2PTestNotify {
 public:
  virtual ~P2PTestNotify() = default;
  // The first path has answered and the link is ready. On the "KcpServer" thread.
  virtual void OnSuccess() {}
  // A path or the link's conversation is lost, or the device has ended the session. On the base
  // loop.
  virtual void OnTimeout() {}
};

using P2PConnectResponsePtr = boost::shared_ptr<const RespMsgContentP2PConnect>;

// Tests all paths to a device at once, binds a link to the first that answers, moves the link when
// a better one does (LAN, then direct, then relay), and keeps every answering path alive. It joins
// local clients to the link. Owned by a shared pointer; any thread unless stated.
class P2PTest : public boost::enable_shared_from_this<P2PTest> {
 public:
  P2PTest(boost::weak_ptr<P2PTestNotify> notify, uint32_t app_session_id);
  ~P2PTest();

  // Begins to test the response's candidates; a second response changes nothing. -1 without an app
  // session id. On the base loop.
  int Start(P2PConnectResponsePtr response);
  // From now on nothing is reported, answered or sent. Returns 0.
  int Stop();

  // A received answer, and a test that the device began. On the "KcpServer" thread.
  void OnRespMsg(const PathTest& answer, const udp::Message& message);
  void OnTestMsg(const PathTest& test, const udp::Message& message);

  // For the keepalives, on the base loop.
  int SendKeepAlive(const std::string& address, uint16_t port, uint32_t test_id);
  int OnFail(P2PTestTpye type);
  uint64_t HandledUntil() const { return kcp_->server().HandledUntil(); }

  // Gives the client a device connection, if there is a link, and routes its events to it.
  void OnBindConn(const boost::shared_ptr<IClientConnect>& client, uint32_t client_id,
                  uint32_t channel);
  void OnUnBindConn(uint32_t client_id, uint32_t channel);

  uint32_t app_session_id() const { return app_session_id_; }
  bool HasLink() const;
  // Whether the device expects TLS on its application port. False before its response.
  bool WantsTls() const;

 private:
  // One kind of path.
  struct Candidate {
    std::vector<std::string> addresses;
    uint16_t port = 0;
    uint32_t tries = 0;
    InvokeTimerPtr timer;
  };

  // One pass each; it repeats itself until its kind of path has answered.
  void TestP2P();
  void TestTrans(bool rotate);
  void TestLan();
  void RunPass(P2PTestTpye type, bool rotate, Functor again);
  bool SendTests(P2PTestTpye type, bool rotate);
  int SendTestMsg(const std::string& address, uint16_t port, P2PTestTpye type, bool rotate);
  int Send(PathTest test, const std::string& address, uint16_t port, bool rotate);

  P2PConnectResponsePtr RunningResponse() const;
  void OnKeepAliveReply(uint32_t test_id, const udp::Message& message);
  void OnPathAnswer(const PathTest& answer, const udp::Message& message);
  DevicePath AnsweredPath(const PathTest& answer, const platform::SocketAddress& sender) const;
  std::string ResolveAddress(const std::string& address, uint16_t port) const;

  // These are called under the lock.
  void OpenLink(const DevicePath& path, int version, platform::Socket socket);
  void WatchPath(const DevicePath& path, const std::string& resolved);
  void SwitchPath(const DevicePath& path);
  UdpKeepAlivePtr MakeCurConn(P2PTestTpye type);
  UdpKeepAlivePtr MakePathKeepAlive(const DevicePath& path);

  void OnAllP2P(const DevicePath& path);
  void OnAllLan(const DevicePath& path);
  void MoveLink(const DevicePath& path);
  void OnFailInLoop();
  void ReportTimeout();
  void OnLoopStop();

  void OnLinkMessage(const KcpLinkConnPtr& link, ByteView payload);
  void OnLinkConnection(const KcpLinkConnPtr& link);
  void OnLinkBufState(const KcpLinkConnPtr& link, bool available);
  void OnLinkLost();
  boost::shared_ptr<IClientConnect> FindClient(const KcpLinkConn& link) const;

  const boost::weak_ptr<P2PTestNotify> notify_;
  const uint32_t app_session_id_;
  const NetComKcpPtr kcp_;
  const EventLoopPtr loop_;

  // Guards the rest; taken before the locks of the link and of the loops.
  mutable zolbase::CKYMutex mutex_;
  P2PConnectResponsePtr response_;  // set once
  bool stopped_ = false;
  bool force_trans_ = false;                      // only the relay is tested
  std::array<Candidate, kTestTypes> candidates_;  // by type, like answered_
  std::bitset<kTestTypes> answered_;
  uint32_t packet_counter_ = 0;
  platform::Rand nonces_;
  std::map<std::string, UdpKeepAlivePtr> keep_alives_;  // by the peer as the socket names it
  UdpKeepAlivePtr cur_conn_;                            // the path that the link uses
  KcpLinkClientPtr link_;
  std::unordered_map<uint32_t, boost::weak_ptr<IClientConnect>> clients_;  // of all channels, by id
};

using P2PTestPtr = boost::shared_ptr<P2PTest>;

}  // namespace zolcloud
