#include "p2p/p2p_test.h"

#include <boost/make_shared.hpp>
#include <utility>

#include "context/app_client_context.h"
#include "netcom/zol_net_com.h"
#include "platform/clock.h"
#include "signalling/weak_call.h"
#include "toolkit/kylog.h"
#include "toolkit/log_tags.h"
#include "udp/dev_connect_rb_udp.h"
#include "udp/message_head.h"

namespace zolcloud {
namespace {

using zolbase::CKYGuard;
using zolbase::KYLogPrintf;

// A test is repeated quickly this many times, and slowly after that or once any path has answered.
constexpr uint32_t kQuickTries = 100;
constexpr double kQuickMs = 200;
constexpr double kQuickRelayMs = 1000;
constexpr double kSlowMs = 5000;

constexpr const char* kTypeNames[kTestTypes] = {"p2p", "trans", "lan"};
constexpr char kMaskedFlag[] = "***";

std::vector<std::string> ListOf(const std::string& address) {
  if (address.empty()) return {};
  return {address};
}

std::string Bracketed(const std::string& address) {
  return address.find(':') == std::string::npos ? address : "[" + address + "]";
}

std::string PeerText(const DevicePath& path) {
  return Bracketed(path.address) + ":" + std::to_string(path.port);
}

}  // namespace

P2PTest::P2PTest(boost::weak_ptr<P2PTestNotify> notify, uint32_t app_session_id)
    : notify_(std::move(notify)),
      app_session_id_(app_session_id),
      kcp_(AppClientContext::Instance().Kcp()),
      loop_(AppClientContext::Instance().NetCom()->impl()->GetNextLoop()) {}

P2PTest::~P2PTest() { KYLogPrintf(kAppClientTag, "P2PTest::~P2PTest()"); }

int P2PTest::Start(P2PConnectResponsePtr response) {
  const int32_t force_trans =
      AppClientContext::Instance().TransportConfig().ForDevice(response->devid).force_trans;
  {
    CKYGuard guard(mutex_);
    if (response_) return 0;
    if (app_session_id_ == 0) return -1;
    response_ = response;
    force_trans_ = force_trans != 0;
    candidates_[kTestP2P].addresses = ListOf(response->pub_ip);
    candidates_[kTestP2P].port = response->pub_udpport;
    candidates_[kTestTrans].addresses = ListOf(response->utd_pub_ip);
    candidates_[kTestTrans].port = response->utd_pub_udpport;
    candidates_[kTestLan].addresses = response->loc_ip;
    candidates_[kTestLan].port = response->loc_udpport;
  }
  KYLogPrintf(kAppClientTag, "P2PTest::Start : This device[%s] force trans is %d!",
              response->devid.c_str(), force_trans);
  TestLan();
  TestP2P();
  TestTrans(/*rotate=*/false);
  return 0;
}

int P2PTest::Stop() {
  {
    CKYGuard guard(mutex_);
    stopped_ = true;
  }
  loop_->RunInLoop([self = shared_from_this()] { self->OnLoopStop(); });
  return 0;
}

void P2PTest::OnLoopStop() {
  CKYGuard guard(mutex_);
  for (Candidate& candidate : candidates_) CancelTimer(candidate.timer);
  for (const auto& [peer, keep_alive] : keep_alives_) keep_alive->Stop();
  keep_alives_.clear();
  if (cur_conn_) cur_conn_->Stop();
  cur_conn_.reset();
  link_.reset();
}

bool P2PTest::HasLink() const {
  CKYGuard guard(mutex_);
  return link_ != nullptr;
}

bool P2PTest::WantsTls() const {
  CKYGuard guard(mutex_);
  return response_ && response_->tls_dev_port > 0;
}

// Null before the start and after the stop.
P2PConnectResponsePtr P2PTest::RunningResponse() const {
  CKYGuard guard(mutex_);
  return stopped_ ? nullptr : response_;
}

// ---- Sending ----

void P2PTest::TestP2P() { RunPass(kTestP2P, false, WeakCall(this, &P2PTest::TestP2P)); }

void P2PTest::TestTrans(bool rotate) {
  RunPass(kTestTrans, rotate, WeakCall(this, &P2PTest::TestTrans, true));
}

void P2PTest::TestLan() { RunPass(kTestLan, false, WeakCall(this, &P2PTest::TestLan)); }

void P2PTest::RunPass(P2PTestTpye type, bool rotate, Functor again) {
  CKYGuard guard(mutex_);
  if (!SendTests(type, rotate)) return;
  Candidate& candidate = candidates_[type];
  const double quick_ms = type == kTestTrans ? kQuickRelayMs : kQuickMs;
  candidate.timer =
      loop_->RunAfter(++candidate.tries < kQuickTries ? quick_ms : kSlowMs, std::move(again));
}

// One datagram to each address of a kind. False when that kind is not to be tested. Under the lock.
bool P2PTest::SendTests(P2PTestTpye type, bool rotate) {
  const Candidate& candidate = candidates_[type];
  if (stopped_ || answered_[type] || (force_trans_ && type != kTestTrans) ||
      candidate.addresses.empty() || candidate.port == 0) {
    return false;
  }
  for (const std::string& address : candidate.addresses) {
    SendTestMsg(address, candidate.port, type, rotate);
  }
  return true;
}

// Under the lock.
int P2PTest::SendTestMsg(const std::string& address, uint16_t port, P2PTestTpye type, bool rotate) {
  PathTest test;
  test.dest_ip = address;
  test.dest_port = port;
  test.test_id = type;
  test.nonce = static_cast<uint16_t>(nonces_.Next());
  test.stamp = packet_counter_++;
  return Send(std::move(test), address, port, rotate);
}

int P2PTest::SendKeepAlive(const std::string& address, uint16_t port, uint32_t test_id) {
  PathTest keep_alive;
  keep_alive.test_id = test_id;
  keep_alive.stamp = static_cast<uint32_t>(platform::MonotonicMillis());
  return Send(std::move(keep_alive), address, port, /*rotate=*/false);
}

int P2PTest::Send(PathTest test, const std::string& address, uint16_t port, bool rotate) {
  const P2PConnectResponsePtr response = RunningResponse();
  if (!response) return -1;
  test.session_flag = response->session_flag;
  test.receiver_session_id = static_cast<uint32_t>(response->resp_session_id);
  test.sender_session_id = app_session_id_;
  const auto peer = kcp_->Resolve(address, port);
  return peer && kcp_->SendTo(rotate, *peer, EncodePathTest(test)) ? 0 : -1;
}

// ---- Receiving ----

void P2PTest::OnRespMsg(const PathTest& answer, const udp::Message& message) {
  const P2PConnectResponsePtr response = RunningResponse();
  if (!response) return;
  if (answer.session_flag != response->session_flag) {
    KYLogPrintf(kAppClientTag, "P2PTest::OnRespMsg xxxxxxxx %s,%s", kMaskedFlag, kMaskedFlag);
    return;
  }
  if (answer.ignore) return;

  if (answer.result != 0) {
    KYLogPrintf(kAppClientTag, "P2PTest::OnRespMsg === > result is %d",
                static_cast<int32_t>(answer.result));
    loop_->RunInLoop(WeakCall(this, &P2PTest::ReportTimeout));
  } else if (answer.test_id < kTestTypes) {
    OnPathAnswer(answer, message);
  } else if (answer.test_id >= PathTest::kCurrentPathId &&
             answer.test_id <= PathTest::kKeepAliveId) {
    OnKeepAliveReply(answer.test_id, message);
  } else {
    KYLogPrintf(kAppClientTag, "P2PTest::OnRespMsg <%s> ==== conn_type_ is fail!",
                response->devid.c_str());
  }
}

void P2PTest::OnKeepAliveReply(uint32_t test_id, const udp::Message& message) {
  CKYGuard guard(mutex_);
  if (test_id == PathTest::kKeepAliveId) {
    const auto found = keep_alives_.find(message.sender().HostAndPort());
    if (found != keep_alives_.end()) found->second->OnReply();
  } else if (cur_conn_) {
    cur_conn_->OnReply();
  }
}

void P2PTest::OnPathAnswer(const PathTest& answer, const udp::Message& message) {
  {
    CKYGuard guard(mutex_);
    if (stopped_ || answered_[answer.test_id]) return;
    const DevicePath path = AnsweredPath(answer, message.sender());
    const bool first = !link_;
    if (first) OpenLink(path, answer.version, message.socket());
    answered_.set(path.type);
    WatchPath(path, ResolveAddress(path.address, path.port));
    if (!first) return SwitchPath(path);
  }
  // Last, so that a caller who is told its port finds the link and the device's version in place.
  if (const auto notify = notify_.lock()) notify->OnSuccess();
}

// The answer repeats the address that we sent, so one that was too long for its field is made whole
// again from the candidates. IPv6 addresses of one network begin alike, and there the sender tells.
// Under the lock.
DevicePath P2PTest::AnsweredPath(const PathTest& answer,
                                 const platform::SocketAddress& sender) const {
  DevicePath path{answer.dest_ip, answer.dest_port, static_cast<P2PTestTpye>(answer.test_id)};
  for (const std::string& address : candidates_[path.type].addresses) {
    if (address.compare(0, PathTest::kMaxAddressLength, answer.dest_ip) != 0) continue;
    path.address = address;
    const auto literal = platform::SocketAddress::FromLiteral(address);
    if (literal && literal->Unmapped().Host() == sender.Unmapped().Host()) break;
  }
  return path;
}

// The numeric address under which the socket names that peer, or the text as given.
std::string P2PTest::ResolveAddress(const std::string& address, uint16_t port) const {
  const auto peer = kcp_->Resolve(address, port);
  return peer ? Bracketed(peer->Host()) : address;
}

void P2PTest::OpenLink(const DevicePath& path, int version, platform::Socket socket) {
  for (Candidate& candidate : candidates_) candidate.tries = kQuickTries;
  KYLogPrintf(kAppClientTag, "P2PTest::TestOk p2ptest <%s> first result ====> %s",
              response_->devid.c_str(), kTypeNames[path.type]);
  cur_conn_ = MakeCurConn(path.type);
  cur_conn_->Start(path);

  const std::string peer = PeerText(path);
  const auto dev_session_id = static_cast<uint32_t>(response_->resp_session_id);
  const uint32_t conv = app_session_id_ << 16 | (dev_session_id & 0xFFFF);
  KYLogPrintf(kAppClientTag,
              "P2PTest::TestOk version is %d, addr %s, conv %x, app session %x, dev session %x!",
              version, peer.c_str(), conv, app_session_id_, dev_session_id);
  AppClientContext::Instance().SetDevVersion(response_->devid, version);

  link_ = boost::make_shared<KcpLinkClient>(kcp_);
  link_->Init(socket, conv, peer, &response_->kcp_param, version);
  link_->SetCallbacks(
      {WeakCall(this, &P2PTest::OnLinkBufState), WeakCall(this, &P2PTest::OnLinkConnection),
       WeakCall(this, &P2PTest::OnLinkMessage), WeakCall(this, &P2PTest::OnLinkLost)});
}

void P2PTest::WatchPath(const DevicePath& path, const std::string& resolved) {
  KYLogPrintf(kAppClientTag,
              "start keepalive pkt->body_testmsg_.dest_ip_ == %s,address == %s,address.size() == "
              "%d,pkt->body_testmsg_.testid_ == %d",
              path.address.c_str(), resolved.c_str(), static_cast<int>(resolved.size()), path.type);
  // Two kinds of path can be one address. The earlier keepalive would hear no more answers.
  UdpKeepAlivePtr& keep_alive = keep_alives_[resolved + ":" + std::to_string(path.port)];
  if (keep_alive) keep_alive->Stop();
  keep_alive = MakePathKeepAlive(path);
  loop_->RunInLoop(WeakCall(keep_alive.get(), &UdpKeepAlive::OnLoopStart));
}

void P2PTest::SwitchPath(const DevicePath& path) {
  if (path.type == kTestLan) {
    KYLogPrintf(kAppClientTag, "P2PTest::change to lan");
    loop_->RunInLoop(WeakCall(this, &P2PTest::OnAllLan, path));
  } else if (path.type == kTestP2P && !answered_[kTestLan]) {
    KYLogPrintf(kAppClientTag, "P2PTest::change to p2p");
    loop_->RunInLoop(WeakCall(this, &P2PTest::OnAllP2P, path));
  } else {
    return;
  }
  cur_conn_->Start(path);
}

UdpKeepAlivePtr P2PTest::MakeCurConn(P2PTestTpye type) { return MakePathKeepAlive({{}, 0, type}); }

UdpKeepAlivePtr P2PTest::MakePathKeepAlive(const DevicePath& path) {
  return boost::make_shared<UdpKeepAlive>(weak_from_this(), loop_, path);
}

void P2PTest::OnAllP2P(const DevicePath& path) {
  CKYGuard guard(mutex_);
  KYLogPrintf(kAppClientTag, "P2PTest::OnAllP2P <%s> ====> 切换成P2P %s:%d .",
              response_->devid.c_str(), path.address.c_str(), path.port);
  MoveLink(path);
}

void P2PTest::OnAllLan(const DevicePath& path) {
  CKYGuard guard(mutex_);
  KYLogPrintf(kAppClientTag, "P2PTest::OnAllLan <%s> ====> 切换成LAN %s:%d .",
              response_->devid.c_str(), path.address.c_str(), path.port);
  MoveLink(path);
}

// Under the lock.
void P2PTest::MoveLink(const DevicePath& path) {
  if (!link_) return;
  kcp::IKcpConn& conn = *link_->connection();
  kcp_->UpdateConv(conn, conn.UpdateAddr(PeerText(path)));
  kcp_->server().SetConnSocket(conn.GetConv(), /*relay=*/false);
}

void P2PTest::OnTestMsg(const PathTest& test, const udp::Message& message) {
  CKYGuard guard(mutex_);
  if (stopped_ || !response_ || test.session_flag != response_->session_flag) return;

  // Where the device's test comes from is better knowledge than what the server saw.
  const platform::SocketAddress& sender = message.sender();
  if (test.test_id == kTestP2P) {
    candidates_[kTestP2P].addresses = ListOf(sender.Unmapped().Host());
    candidates_[kTestP2P].port = sender.port();
  } else if (test.test_id == kTestLan) {
    candidates_[kTestLan].port = sender.port();
  }
  kcp_->SendTo(false, sender, EchoAppDatagram(message.Readable()));

  // Its NAT is open now, so there is no need to wait for the next pass.
  if (test.version == UdpDatagramHead::kLinkKindKcp && answered_.none()) {
    for (const P2PTestTpye type : {kTestLan, kTestP2P, kTestTrans}) SendTests(type, false);
  }
}

// ---- Losing a path ----

int P2PTest::OnFail(P2PTestTpye type) {
  {
    CKYGuard guard(mutex_);
    KYLogPrintf(kAppClientTag, "P2PTest::OnFail p2ptest <%s> ====> %s", response_->devid.c_str(),
                kTypeNames[type]);
    answered_.reset(type);
  }
  loop_->RunInLoop(WeakCall(this, &P2PTest::OnFailInLoop));
  return 0;
}

// The loss of any path ends the session, whether or not the link uses it. The device has not ended
// the clients' streams, and a silent one may have sent bytes that never came, so they are cut.
void P2PTest::OnFailInLoop() {
  std::vector<boost::shared_ptr<IClientConnect>> clients;
  {
    CKYGuard guard(mutex_);
    if (!cur_conn_) return;
    KYLogPrintf(kAppClientTag, "!cur_conn_");
    if (cur_conn_->stopped()) return;
    KYLogPrintf(kAppClientTag, "cur_conn_ && cur_conn_->stop_ %d", cur_conn_->stopped());
    for (const auto& [id, weak] : clients_) {
      if (auto client = weak.lock()) clients.push_back(std::move(client));
    }
  }
  for (const auto& client : clients) client->OnDevConnect(IClientConnect::kLinkCut);
  ReportTimeout();
}

// A conversation that can carry nothing more would leave the host with ports that close every
// client at once, so it ends the session as a lost path does. The host's next AddPort opens a new
// one. On the "KcpServer" thread.
void P2PTest::OnLinkLost() {
  KYLogPrintf(kAppClientTag, "P2PTest::OnLinkLost : the conversation with the device is lost!");
  loop_->RunInLoop(WeakCall(this, &P2PTest::ReportTimeout));
}

void P2PTest::ReportTimeout() {
  if (!RunningResponse()) return;
  if (const auto notify = notify_.lock()) {
    notify->OnTimeout();
  } else {
    KYLogPrintf(kAppClientTag, "notify_");
  }
}

// ---- Clients ----

void P2PTest::OnBindConn(const boost::shared_ptr<IClientConnect>& client, uint32_t client_id,
                         uint32_t channel) {
  IDevConnectPtr dev_connect;
  {
    CKYGuard guard(mutex_);
    if (!link_) return;
    dev_connect = boost::make_shared<DevConnectRbUdp>(link_, client_id, channel, WantsTls());
    clients_.emplace(client_id, client);
  }
  client->SetDevConnect(std::move(dev_connect));
}

void P2PTest::OnUnBindConn(uint32_t client_id, uint32_t channel) {
  KYLogPrintf(kAppClientTag, "P2PTest::OnUnBindConn == %d", channel);
  CKYGuard guard(mutex_);
  clients_.erase(client_id);
}

boost::shared_ptr<IClientConnect> P2PTest::FindClient(const KcpLinkConn& link) const {
  CKYGuard guard(mutex_);
  const auto found = clients_.find(link.link_id());
  return found != clients_.end() ? found->second.lock() : nullptr;
}

void P2PTest::OnLinkMessage(const KcpLinkConnPtr& link, ByteView payload) {
  if (const auto client = FindClient(*link)) client->SendToClient(payload);
}

void P2PTest::OnLinkConnection(const KcpLinkConnPtr& link) {
  const KcpLinkConn::State state = link->state();
  KYLogPrintf(kAppClientTag, "AppLink kcp[%x] connection is %s!\n", link->link_id(),
              state == KcpLinkConn::kConnected ? "connected" : "connecting");
  const auto client = FindClient(*link);
  if (client && state != KcpLinkConn::kConnecting) {
    if (state == KcpLinkConn::kConnected) return client->OnDevConnect(0);
    client->OnDevConnect(link->cut() ? IClientConnect::kLinkCut : IClientConnect::kLinkEnded);
  }
}

void P2PTest::OnLinkBufState(const KcpLinkConnPtr& link, bool available) {
  KYLogPrintf(kAppClientTag, "AppLink kcp[%x] buf is %s!\n", link->link_id(),
              available ? "available" : "unavailable");
  if (const auto client = FindClient(*link)) client->SetReadable(available);
}

}  // namespace zolcloud
