#include <future>
#include <numeric>

#include "context/app_client_context.h"
#include "context/settings.h"
#include "fixtures/host.h"
#include "netcom/event_loop.h"
#include "p2p/path_test_message.h"
#include "platform/clock.h"
#include "udp/loopback_socket.h"
#include "udp/message_head.h"
#include "udp/net_com_kcp.h"

namespace fixtures {
namespace {

using standin::P2PConnectAnswer;
using standin::P2PConnectRequest;
using standin::Path;
using support::Ending;
using support::ReadToItsEnding;
using support::WaitUntil;
using testing::ElementsAre;
using testing::IsEmpty;
using zolcloud::AppClientContext;

// A timer is late by up to one step of the moved clock.
constexpr uint64_t kStepMs = 200;

// Between the arrivals, in milliseconds, of those that arrived within [from, to).
std::vector<double> Gaps(const std::vector<standin::DeviceStats::Arrival>& arrivals,
                         uint64_t from = 0, uint64_t to = UINT64_MAX) {
  std::vector<double> gaps;
  const standin::DeviceStats::Arrival* last = nullptr;
  for (const auto& arrival : arrivals) {
    if (arrival.at_ms < from || arrival.at_ms >= to) continue;
    if (last) gaps.push_back(static_cast<double>(arrival.at_ms - last->at_ms));
    last = &arrival;
  }
  return gaps;
}

double Mean(const std::vector<double>& values) {
  return values.empty() ? 0 : std::accumulate(values.begin(), values.end(), 0.0) / values.size();
}

// Linked with the library's layers, so these tests can move the clock.
class Session : public Host {
 protected:
  Session() { GoOnline(); }

  // Moves the clock, and returns when the timers that fell due have run.
  static void Elapse(uint64_t millis) {
    FinishARound();  // timers that are being armed count from before the step
    platform::AdvanceClock(millis);
    FinishARound();
    FinishARound();
  }

  static void FinishARound() {
    std::promise<void> done;
    AppClientContext::Instance().Loop()->QueueInLoop([&] { done.set_value(); });
    done.get_future().wait();
  }

  // Moves the clock on in steps, and lets the device read what each step sent before the next, so
  // that its times of arrival are those of sending.
  void Pass(uint64_t millis) {
    for (uint64_t passed = 0; passed < millis; passed += kStepMs) {
      Elapse(kStepMs);
      camera_.Settle();
    }
  }

  static uint16_t UdpPort() { return zolcloud::ReadNumberSetting(zolcloud::setting::kUdpPort); }

  // Returns when the client has handled all that the path has sent so far.
  void Flush(Path path) {
    const size_t answered = camera_.stats().own_tests_answered;
    camera_.StartTest(path, UdpPort());
    ASSERT_TRUE(WaitUntil([&] { return camera_.stats().own_tests_answered > answered; }));
  }

  // Lets one keepalive go out on the path, and its answer come back.
  void Tick(Path path) {
    const size_t sent = camera_.stats().on(path).keepalives;
    Elapse(2000);
    ASSERT_TRUE(WaitUntil([&] { return camera_.stats().on(path).keepalives > sent; }));
    Flush(path);
  }

  static void Inject(const zolcloud::Bytes& datagram) {
    const auto kcp = AppClientContext::Instance().Kcp();
    kcp->SendTo(false, kcp->Resolve("127.0.0.1", UdpPort()).value(), datagram);
  }

  // A path test that names the session of the first recorded request.
  zolcloud::PathTest TestOfTheSession() const {
    const P2PConnectRequest request = requests_.All().at(0);
    zolcloud::PathTest test;
    test.session_flag = request.session_flag;
    test.sender_session_id = request.requ_session_id;
    return test;
  }

  standin::Device& camera_ = AddDevice(kCamera);
  support::Recorder<P2PConnectRequest> requests_;
};

TEST_F(Session, LivesWhileItsPathsAnswerAndEndsWhenEvenAnUnusedOneIsLost) {
  const auto client = Connect(MapPort(kCamera, 4));
  for (int i = 0; i < 20; ++i) Tick(Path::kRelay);

  camera_.Silence(Path::kRelay);
  for (int i = 0; i < 5; ++i) Tick(Path::kLan);
  EXPECT_TRUE(EchoesIntact(*client));
  EXPECT_EQ(camera_.stats().last_data_path, Path::kLan);
  EXPECT_THAT(session_ends_.All(), IsEmpty());

  for (int i = 0; i < 7; ++i) Elapse(2000);
  EXPECT_THAT(session_ends_.All(), ElementsAre(SessionEnd(kCamera, 4)));
}

TEST_F(Session, SurvivesWhileItsAnswersWaitForTheTransportThread) {
  const auto client = Connect(MapPort(kCamera, 1));
  Tick(Path::kLan);
  zolcloud::kcp::KcpServer& server = AppClientContext::Instance().Kcp()->server();
  server.ThreadStop();  // as good as held up by stalled clients
  Elapse(2000);
  ASSERT_TRUE(WaitUntil([&] {
    const uint64_t now = platform::MonotonicMillis();
    return server.HandledUntil() < now;
  }));
  for (int i = 0; i < 15; ++i) Elapse(2000);

  server.ThreadStart();
  EXPECT_THAT(session_ends_.All(), IsEmpty());
  EXPECT_TRUE(EchoesIntact(*client));
}

TEST_F(Session, SurvivesWhenTwoKindsOfPathAreOneAddress) {
  fleet_.Adjust([](const P2PConnectRequest&, P2PConnectAnswer& answer) {
    answer.pub_ip = answer.loc_ip.at(0);
    answer.pub_udpport = answer.loc_udpport;
    return true;
  });
  MapPort(kCamera, 1);
  for (int i = 0; i < 15; ++i) Tick(Path::kLan);
  EXPECT_THAT(session_ends_.All(), IsEmpty());
}

TEST_F(Session, ADirectAnswerDoesNotTakeTheLinkOffTheLan) {
  camera_.Silence(Path::kDirect);
  const auto client = Connect(MapPort(kCamera, 1));
  camera_.Silence(Path::kDirect, false);
  while (camera_.stats().on(Path::kDirect).keepalives == 0 && !HasFailure()) Tick(Path::kLan);
  EXPECT_TRUE(EchoesIntact(*client));
  EXPECT_EQ(camera_.stats().last_data_path, Path::kLan);
}

TEST_F(Session, ForcedRelayTestsNothingElse) {
  AppClientContext::Instance().TransportConfig().Parse(
      R"({"p2p":{"devices":[{"devId":"ZOL0CAMERA01","forceTrans":1}]}})");
  EXPECT_TRUE(EchoesIntact(*Connect(MapPort(kCamera, 1))));
  EXPECT_THAT(cloud_.signalling().Requests("p2pconnect").back().text,
              testing::HasSubstr(R"("force-trans":1,)"));
  EXPECT_EQ(camera_.stats().on(Path::kLan).tests + camera_.stats().on(Path::kDirect).tests, 0u);
}

TEST_F(Session, ReachesAnAddressThatIsTooLongForTheTestDatagram) {
  const std::string address = "0:0:0:0:0:ffff:" + standin::Device::address(Path::kRelay);
  fleet_.Adjust([&](const P2PConnectRequest& request, P2PConnectAnswer& answer) {
    requests_.Add(request);
    answer.utd_pub_ip = address;
    answer.pub_udpport = answer.loc_udpport = 0;
    return true;
  });
  auto call = AddPortLater(kCamera, 1, ZOLCLOUD_DEVICE_KCP);
  // The stand-in answers only tests that name its address as it writes it.
  EXPECT_TRUE(WaitUntil([&] { return camera_.stats().malformed > 0; }));

  zolcloud::PathTest test = TestOfTheSession();
  test.dest_ip = address;
  test.dest_port = camera_.port(Path::kRelay);
  test.test_id = zolcloud::kTestTrans;
  zolcloud::Bytes answer = zolcloud::EchoAppDatagram(EncodePathTest(test));
  answer[20] = ZOLCLOUD_DEVICE_KCP;
  Inject(answer);
  EXPECT_TRUE(EchoesIntact(*Connect(call.get().port)));
}

TEST_F(Session, OfLongAddressesThatBeginAlikeTheOneThatAnsweredIsKeptAlive) {
  const zolcloud::LoopbackSocket lan;
  fleet_.Adjust([&](const P2PConnectRequest&, P2PConnectAnswer& answer) {
    const std::string prefix = "0:0:0:0:0:ffff:127.0.0.";
    answer.loc_ip = {prefix + "9", prefix + "1", prefix + "8"};
    answer.loc_udpport = lan.address().port();
    answer.pub_udpport = answer.utd_pub_udpport = 0;
    return true;
  });
  auto call = AddPortLater(kCamera, 1, ZOLCLOUD_DEVICE_KCP);
  lan.SendTo(UdpPort(), zolcloud::EchoAppDatagram(lan.Receive().value()));
  ASSERT_EQ(call.get().result, ZOLCLOUD_OK);

  Elapse(2000);
  std::optional<zolcloud::Bytes> sent;
  do {
    ASSERT_TRUE(sent = lan.Receive());
  } while (zolcloud::DecodePathTest(*sent).value().test_id != zolcloud::PathTest::kKeepAliveId);
}

TEST_F(Session, ADevicesOwnTestCorrectsItsPublicAddress) {
  fleet_.Adjust([](const P2PConnectRequest&, P2PConnectAnswer& answer) {
    answer.pub_ip.clear();
    answer.loc_ip.clear();
    return true;
  });
  camera_.Silence(Path::kRelay);
  auto call = AddPortLater(kCamera, 1, ZOLCLOUD_DEVICE_KCP);
  EXPECT_TRUE(WaitUntil([&] { return camera_.stats().on(Path::kRelay).tests > 0; }));

  Flush(Path::kDirect);
  EXPECT_TRUE(EchoesIntact(*Connect(call.get().port)));
  EXPECT_EQ(camera_.stats().last_data_path, Path::kDirect);
}

TEST_F(Session, AnAnswerCountsOnlyWithTheSessionsFlag) {
  fleet_.Adjust([&](const P2PConnectRequest& request, P2PConnectAnswer&) {
    requests_.Add(request);
    return true;
  });
  MapPort(kCamera, 1);
  const std::string real_flag = TestOfTheSession().session_flag;

  // An answer with a failure, which ends the session if it is believed.
  const auto forge = [&](const std::string& flag, uint8_t ignore, size_t size) {
    zolcloud::PathTest test = TestOfTheSession();
    test.session_flag = flag;
    zolcloud::Bytes bytes = zolcloud::EchoAppDatagram(EncodePathTest(test));
    bytes[60] = 1;
    bytes[158] = ignore;
    bytes.resize(size);
    Inject(bytes);
  };
  forge(std::string(63, 'a'), 0, 164);
  forge(real_flag, 1, 164);
  forge(real_flag, 0, 163);
  forge(real_flag, 0, 50);
  Flush(Path::kLan);
  FinishARound();
  EXPECT_THAT(session_ends_.All(), IsEmpty());

  forge(real_flag, 0, 164);
  EXPECT_THAT(session_ends_.WaitFor(1), ElementsAre(SessionEnd(kCamera, 1)));
}

TEST_F(Session, WhatAClientWroteBeforeClosingArrivesAlthoughSendsToItFail) {
  std::promise<void> client_gone;
  support::Recorder<bool> flooded;
  support::Recorder<std::string> uploads;
  const support::ScriptedServer talker([&](support::Connection& peer) {
    peer.Write("hello");
    client_gone.get_future().wait_for(support::kPatience);
    flooded.Add(peer.Write(std::string(16 << 20, 'x')));  // more than the way can hold
    uploads.Add(peer.ReadToEnd());
  });
  camera_.SetChannel(1, talker.port());
  auto client = Connect(MapPort(kCamera, 1));
  ASSERT_EQ(client->Read(5), "hello");

  // The loop is held up, so the upload is still unread when the sends fail.
  const std::string upload = support::SeededText(50000, 1);
  AppClientContext::Instance().Loop()->QueueInLoop([&] {
    client->Write(upload);
    client.reset();
    client_gone.set_value();
    flooded.WaitFor(1);
  });
  EXPECT_EQ(uploads.WaitFor(1).at(0).size(), upload.size());
  FinishARound();
}

// A strict device sends its FIN as soon as it closes. When that FIN, the link's own close and the
// stream's last link packet, whole, are all lost, nothing shows a gap: what has arrived ends on a
// link packet's border. Our side learns of the end only when its heartbeats go unanswered, and
// that silence must not pass for the end of a whole stream.
TEST_F(Session, AClientWhoseDeviceFellSilentBeforeTheEndOfItsStreamIsReset) {
  standin::DeviceOptions options;
  options.version = ZOLCLOUD_DEVICE_RELIABLE_UDP;
  options.strict = true;
  standin::Device& camera = AddDevice("ZOL0CAMERA02", options);
  std::promise<void> lossy;
  const std::string film = support::SeededText(20000, 5);
  const support::ScriptedServer source([&](support::Connection& peer) {
    peer.Write(film.substr(0, 19700));
    lossy.get_future().wait_for(support::kPatience);
    peer.Write(film.substr(19700));
  });
  camera.SetChannel(2, source.port());
  const auto viewer = Connect(MapPort("ZOL0CAMERA02", 2));
  ASSERT_EQ(viewer->Read(19700), film.substr(0, 19700));

  standin::Impairment impairment;
  impairment.rb_udp_stream_lost = true;
  camera.Impair(impairment);
  lossy.set_value();
  ASSERT_TRUE(WaitUntil([&] { return camera.stats().links_open == 0; }));

  // Well past the two minutes of unanswered heartbeats, while the paths keep answering.
  std::pair<std::string, Ending> ending{"", Ending::kNone};
  for (uint64_t passed = 0; passed < 300'000 && ending.second == Ending::kNone; passed += kStepMs) {
    Elapse(kStepMs);
    camera.Settle();
    const auto [received, end] = ReadToItsEnding(*viewer, 0);
    ending = {ending.first + received, end};
  }
  EXPECT_EQ(ending, std::make_pair(std::string(), Ending::kReset));
  EXPECT_THAT(session_ends_.All(), IsEmpty());
}

// A device that falls silent has not ended its streams, and what it sent last may never have come.
TEST_F(Session, TheClientsOfASessionThatFallsSilentAreReset) {
  const auto client = Connect(MapPort(kCamera, 4));
  ASSERT_TRUE(EchoesIntact(*client));
  camera_.SilenceAll();
  for (int i = 0; i < 12; ++i) Elapse(2000);
  EXPECT_THAT(session_ends_.WaitFor(1), ElementsAre(SessionEnd(kCamera, 4)));
  EXPECT_EQ(ReadToItsEnding(*client), std::make_pair(std::string(), Ending::kReset));
}

TEST_F(Session, AFailedSubscriptionIsRepeatedAfterThirtySecondsForItsOfflineDevices) {
  standin::SignallingServer& server = cloud_.signalling();
  server.Push(kClientId, "sub-device-state", R"({"result":{"code":"-1"},
      "state-r":{"register":["a"],"usrkey":["ann"]},"state-s":{"aoffline":["b","c"]}})");
  server.PushDeviceState(kClientId, "marker", "register", "");
  ASSERT_TRUE(WaitUntil([] { return ZOLCLOUD_GetCloudidState("marker") != 0; }));
  EXPECT_EQ(ZOLCLOUD_GetCloudidState("a"), 0);

  Elapse(15000);
  ZOLCLOUD_SubCloudidsState("meanwhile");
  Elapse(15000);
  ASSERT_TRUE(server.WaitFor("sub-device-state", 2));
  EXPECT_THAT(server.Requests("sub-device-state")[1].text,
              testing::EndsWith(R"({"devid":["b","c"]}})"));
}

// Tests go quickly until a hundred have gone unanswered, then every five seconds. Each gap is at
// least the period, and at most a step of the clock and the device's delay in reading longer.
TEST_F(Session, UnansweredPathsAreTestedQuicklyAHundredTimesThenEveryFiveSeconds) {
  camera_.SilenceAll();
  auto call = AddPortLater(kCamera, 1, ZOLCLOUD_DEVICE_KCP);
  EXPECT_TRUE(WaitUntil([&] { return camera_.stats().on(Path::kRelay).tests > 0; }));
  Pass(116000);  // the relay's quick tests take 100 s, and three slow ones follow
  const standin::DeviceStats stats = camera_.stats();
  // Nothing returns before the call: it waits until a path answers.
  camera_.SilenceAll(false);
  for (int i = 0; i < 50 && call.wait_for(std::chrono::seconds(0)) != std::future_status::ready;
       ++i) {
    Pass(kStepMs);
  }
  EXPECT_EQ(call.get().result, ZOLCLOUD_OK);

  const struct {
    Path path;
    double quick_ms;
  } cases[] = {{Path::kLan, 200}, {Path::kDirect, 200}, {Path::kRelay, 1000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(standin::Device::address(c.path));
    const std::vector<double> gaps = Gaps(stats.arrivals(c.path).tests);
    const auto first_slow =
        std::find_if(gaps.begin(), gaps.end(), [](double gap) { return gap > 2500; });
    EXPECT_EQ(first_slow - gaps.begin(), 99);  // the gap after the hundredth test
    const std::vector<double> quick(gaps.begin(), first_slow), slow(first_slow, gaps.end());
    EXPECT_THAT(Mean(quick),
                testing::AllOf(testing::Ge(c.quick_ms - 5), testing::Le(c.quick_ms + kStepMs)));
    EXPECT_GE(slow.size(), 3u);
    EXPECT_THAT(slow, testing::Each(testing::Lt(7500)));
    EXPECT_THAT(Mean(slow), testing::AllOf(testing::Ge(4950), testing::Le(5000 + kStepMs)));
  }
  EXPECT_EQ(stats.malformed, 0u);
}

// Once a path has answered, the others are tested every five seconds, and each path that has
// answered is kept alive every two seconds with the one keepalive id, whether the link uses it or
// not. The device refuses any other id, and a path that it does not answer is lost.
TEST_F(Session, AfterTheFirstAnswerTestsGoSlowlyAndKeepalivesEveryTwoSeconds) {
  camera_.Silence(Path::kDirect);
  camera_.Silence(Path::kRelay);
  MapPort(kCamera, 1);  // on the LAN
  const uint64_t answered_at = platform::MonotonicMillis();
  Pass(26000);
  const uint64_t relay_heard_at = platform::MonotonicMillis();
  camera_.Silence(Path::kRelay, false);
  Pass(20000);
  const standin::DeviceStats stats = camera_.stats();

  // A test that was due within a quick period still goes.
  const uint64_t slow_from = answered_at + 1000 + kStepMs;
  for (const std::vector<double>& slow :
       {Gaps(stats.arrivals(Path::kDirect).tests, slow_from),
        Gaps(stats.arrivals(Path::kRelay).tests, slow_from, relay_heard_at)}) {
    EXPECT_GE(slow.size(), 3u);
    EXPECT_THAT(Mean(slow), testing::AllOf(testing::Ge(4950), testing::Le(5000 + kStepMs)));
  }

  for (const Path path : {Path::kLan, Path::kRelay}) {
    SCOPED_TRACE(standin::Device::address(path));
    // The stamp is the client's clock in milliseconds when it sent, which times the gaps exactly.
    std::vector<double> gaps;
    const standin::DeviceStats::Arrival* last = nullptr;
    for (const auto& keepalive : stats.arrivals(path).keepalives) {
      EXPECT_LT(static_cast<uint32_t>(keepalive.at_ms) - keepalive.stamp, 1000u);
      if (last) gaps.push_back(keepalive.stamp - last->stamp);
      last = &keepalive;
    }
    EXPECT_GE(gaps.size(), 5u);
    EXPECT_THAT(gaps, testing::Each(testing::AllOf(testing::Gt(1500), testing::Lt(3000))));
    EXPECT_THAT(Mean(gaps), testing::AllOf(testing::Ge(1990), testing::Le(2000 + kStepMs)));
  }
  EXPECT_EQ(stats.malformed, 0u);
  EXPECT_THAT(session_ends_.All(), IsEmpty());
}

}  // namespace
}  // namespace fixtures
