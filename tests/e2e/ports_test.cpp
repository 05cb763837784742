#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <set>
#include <vector>

#include "fixtures/host.h"
#include "support/reserved_port.h"

namespace fixtures {
namespace {

using standin::P2PConnectAnswer;
using standin::P2PConnectRequest;
using support::WaitUntil;
using testing::ElementsAre;
using testing::FieldsAre;
using testing::Ne;

constexpr unsigned int kKcp = ZOLCLOUD_DEVICE_KCP;
constexpr unsigned int kUnknown = ZOLCLOUD_DEVICE_UNKNOWN;
// Stands in a result's TLS flag when the call returned without setting it.
constexpr unsigned int kUntouched = 77;

class Ports : public Host {
 protected:
  Ports() { GoOnline(); }

  void HoldAnswersBack() {
    // Returning false withholds the answer, so a call waits until its time runs out or the library
    // stops.
    fleet_.Adjust([](const P2PConnectRequest&, P2PConnectAnswer&) { return false; });
  }

  // Initialised before the constructor's body runs, so the camera is in the fleet before the
  // client goes online.
  standin::Device& camera_ = AddDevice(kCamera);
};

TEST_F(Ports, TheFirstCallLearnsTheTypeAndEveryCallItsPortAndTheTlsFlag) {
  EXPECT_THAT(AddPort(kCamera, 1), FieldsAre(ZOLCLOUD_OK, Ne(0), kKcp, 0u));
  // The type is reported to the call that started the session; this one joins it and gets kUnknown
  // back.
  EXPECT_THAT(AddPort(kCamera, 2), FieldsAre(ZOLCLOUD_OK, Ne(0), kUnknown, 0u));

  standin::Device& secure = AddDevice("ZOL0SECURE", ZOLCLOUD_DEVICE_RELIABLE_UDP);
  fleet_.Adjust([](const P2PConnectRequest&, P2PConnectAnswer& answer) {
    answer.tls_dev_port = 443;
    return true;
  });
  const Mapping mapping = AddPort("ZOL0SECURE", 0);
  EXPECT_THAT(mapping, FieldsAre(ZOLCLOUD_OK, Ne(0), 0u, 1u));
  EXPECT_EQ(AddPort("ZOL0SECURE", 1).tls, 1u);
  EXPECT_TRUE(EchoesIntact(*Connect(mapping.port)));
  EXPECT_EQ(secure.stats().last_channel, 3);  // channel 0 over TLS
}

TEST_F(Ports, AKnownTypeHasOneSessionForChannelZeroAndOneForTheRest) {
  // sessions is the running total. Channel 0 gets its own session only when the call names the
  // device's real type: with kUnknown or 0 it shares the first one, and the last call, with kKcp,
  // raises the total to 2.
  const struct {
    unsigned int channel, type;
    size_t sessions;
  } calls[] = {{3, kKcp, 1}, {0, kUnknown, 1}, {0, 0, 1}, {4, kKcp, 1}, {0, kKcp, 2}};
  for (const auto& [channel, type, sessions] : calls) {
    EXPECT_TRUE(EchoesIntact(*Connect(MapPort(kCamera, channel, type))));
    EXPECT_EQ(camera_.stats().last_channel, static_cast<int>(channel));
    EXPECT_EQ(ConnectRequests(), sessions);
  }
}

TEST_F(Ports, CallersWhoComeTogetherShareOneSession) {
  std::vector<std::future<Mapping>> calls;
  for (unsigned int channel = 1; channel <= 8; ++channel) {
    calls.push_back(AddPortLater(kCamera, channel, kKcp));
  }
  std::set<uint16_t> ports;
  for (auto& call : calls) ports.insert(call.get().port);
  // Two calls given the same port would leave fewer than eight in the set.
  ASSERT_EQ(ports.size(), calls.size());
  for (const uint16_t port : ports) EXPECT_TRUE(EchoesIntact(*Connect(port)));
  EXPECT_EQ(ConnectRequests(), 1u);
}

TEST_F(Ports, ARefusalEndsTheWaitLeavesNoListenerAndDoesNotHarmTheNextTry) {
  // A port fixed in advance lets the test check that a refused call left nothing listening on it.
  const support::ReservedPort wanted;
  const struct {
    const char* code;
    int result;
  } refusals[] = {{"-2", ZOLCLOUD_DEVICE_BUSY},
                  {"-3", ZOLCLOUD_DEVICE_LOW_POWER},
                  {"-1", ZOLCLOUD_ERROR},
                  {"5", ZOLCLOUD_ERROR}};
  for (const auto& refusal : refusals) {
    fleet_.Adjust([code = refusal.code](const P2PConnectRequest&, P2PConnectAnswer& answer) {
      answer.code = code;
      return true;
    });
    // With no time limit, the call can return only because the refusal itself ends the wait.
    EXPECT_THAT(AddPort(kCamera, 1, kKcp, ZOLCLOUD_WAIT_FOREVER, wanted.port()),
                FieldsAre(refusal.result, 0, kUnknown, 0u));
    EXPECT_FALSE(Listens(wanted.port()));
  }

  fleet_.Adjust(nullptr);
  ASSERT_EQ(AddPort(kCamera, 1, kKcp, kPatienceMs, wanted.port()).port, wanted.port());
  // The four refused sessions are each reported once; the fifth call succeeds and adds none.
  ASSERT_EQ(session_ends_.WaitFor(4).size(), 4u);
  EXPECT_TRUE(EchoesIntact(*Connect(wanted.port())));
  ExpectNoMalformedDatagram(camera_);
}

TEST_F(Ports, WhileOneCallWaitsAnotherIsInProgressTimesOutOrIsWokenByStop) {
  HoldAnswersBack();
  const support::ReservedPort first_port, second_port;
  auto first = AddPortLater(kCamera, 1, kUnknown, first_port.port());
  // The listener comes up before the device has answered. Waiting for it makes sure that the first
  // call owns the session before the others arrive.
  ASSERT_TRUE(WaitUntil([&] { return Listens(first_port.port()); }));

  // The type is still being learnt, so a call that does not know it is told to try later, while
  // one that names it below waits its 10 ms and fails.
  EXPECT_THAT(AddPort(kCamera, 2, kUnknown, 10, second_port.port()),
              FieldsAre(ZOLCLOUD_IN_PROGRESS, 0, kUnknown, kUntouched));
  EXPECT_THAT(AddPort(kCamera, 2, kKcp, 10, second_port.port()),
              FieldsAre(ZOLCLOUD_ERROR, 0, kKcp, kUntouched));
  EXPECT_FALSE(Listens(second_port.port()));
  // The same port is not up yet either, and stays the first caller's.
  EXPECT_EQ(AddPort(kCamera, 1, kKcp, 10, first_port.port()).result, ZOLCLOUD_ERROR);
  // A client that comes before the device has answered is let go.
  EXPECT_TRUE(support::DrainsToItsEnd(*Connect(first_port.port())));

  ZOLCLOUD_Stop();
  // The call that started the session has its TLS flag cleared to 0, unlike those that merely
  // joined.
  EXPECT_THAT(first.get(), FieldsAre(ZOLCLOUD_ERROR, 0, kUnknown, 0u));
  EXPECT_FALSE(Listens(first_port.port()));
}

TEST_F(Ports, AFirstCallThatTimesOutEndsTheSessionWithTheSessionsNumber) {
  MapPort(kCamera, 0, kKcp);  // teaches us the device's type
  HoldAnswersBack();
  EXPECT_THAT(AddPort(kCamera, 7, kKcp, 50), FieldsAre(ZOLCLOUD_ERROR, 0, kKcp, 0u));
  // A timeout reports the number of the session that the channels above 0 share, 1, and not the
  // channel asked for, 7.
  EXPECT_THAT(session_ends_.WaitFor(1), ElementsAre(SessionEnd(kCamera, 1)));
  ExpectNoMalformedDatagram(camera_);
}

TEST_F(Ports, APortThatIsTakenOrMappedToAnotherChannelIsRefused) {
  EXPECT_EQ(AddPort(kCamera, 1, kKcp, kPatienceMs, echo_.port()).result, ZOLCLOUD_ERROR);
  const uint16_t port = MapPort(kCamera, 1);
  // The same taken port is tried again now that a session is up, since joining a session must
  // refuse it as well.
  EXPECT_EQ(AddPort(kCamera, 1, kKcp, kPatienceMs, echo_.port()).result, ZOLCLOUD_ERROR);
  EXPECT_THAT(AddPort(kCamera, 2, kKcp, 0, port), FieldsAre(ZOLCLOUD_ERROR, 0, kKcp, kUntouched));
  // Asking again for the same port and channel succeeds even with a wait of 0, because the mapping
  // is already there.
  EXPECT_THAT(AddPort(kCamera, 1, kKcp, 0, port), FieldsAre(ZOLCLOUD_OK, port, kKcp, 0u));
  EXPECT_TRUE(EchoesIntact(*Connect(port)));
}

TEST_F(Ports, BadArgumentsAreRefusedAndNothingIsSent) {
  unsigned short port = 1234;
  unsigned int type = kUnknown, tls = 0;
  EXPECT_EQ(ZOLCLOUD_AddPort(kCamera, 1, nullptr, &type, &tls, 0), ZOLCLOUD_ERROR);
  EXPECT_EQ(ZOLCLOUD_AddPort(kCamera, 1, &port, nullptr, &tls, 0), ZOLCLOUD_ERROR);
  EXPECT_EQ(ZOLCLOUD_AddPort(kCamera, 1, &port, &type, nullptr, 0), ZOLCLOUD_ERROR);
  EXPECT_EQ(ZOLCLOUD_AddPort(nullptr, 1, &port, &type, &tls, 0), ZOLCLOUD_ERROR);
  // The port is cleared even by a refused call, so the caller cannot mistake the old 1234 for a
  // mapping.
  EXPECT_EQ(port, 0);
  // Refused here are channel 16 and device ids of 3 and of 50 characters.
  EXPECT_EQ(AddPort(kCamera, 16).result, ZOLCLOUD_ERROR);
  EXPECT_EQ(AddPort("abc", 1).result, ZOLCLOUD_ERROR);
  EXPECT_EQ(AddPort(std::string(50, 'x'), 1).result, ZOLCLOUD_ERROR);

  MapPort(kCamera, 1);
  // Requests travel asynchronously, so the count is taken after a good call has completed; one
  // sent by the refused calls would have raised it above 1.
  EXPECT_EQ(ConnectRequests(), 1u);
  EXPECT_THAT(session_ends_.All(), testing::IsEmpty());
}

TEST_F(Ports, ACallbackIsRefusedAPortAtOnceAndHoldsNothingUp) {
  // The callback is a plain function pointer, so its lambda cannot capture and has to reach the
  // recorder as a static.
  static support::Recorder<Mapping> from_callback;
  ASSERT_EQ(
      ZOLCLOUD_SetSubStateCb(
          [](int, void*) { from_callback.Add(AddPort(kCamera, 1, kKcp, ZOLCLOUD_WAIT_FOREVER)); },
          nullptr),
      ZOLCLOUD_OK);
  // The call set no time limit, so a result arriving at all shows that it was refused instead of
  // left waiting.
  EXPECT_THAT(from_callback.Await(0), FieldsAre(ZOLCLOUD_ERROR, 0, kKcp, kUntouched));
  EXPECT_TRUE(EchoesIntact(*Connect(MapPort(kCamera, 1))));
  EXPECT_EQ(ConnectRequests(), 1u);
}

TEST_F(Ports, DelPortClosesThatPortAndItsClientsOnly) {
  const support::ReservedPort doomed;
  ASSERT_EQ(AddPort(kCamera, 1, kUnknown, kPatienceMs, doomed.port()).result, ZOLCLOUD_OK);
  // Both clients use channel 1 over one session but through different ports, so closing by channel
  // or by session would also cut off the bystander.
  const auto client = Connect(doomed.port()), bystander = Connect(MapPort(kCamera, 1));
  ASSERT_TRUE(EchoesIntact(*client) && EchoesIntact(*bystander));

  EXPECT_EQ(ZOLCLOUD_DelPort(doomed.port()), ZOLCLOUD_OK);
  EXPECT_FALSE(Listens(doomed.port()));
  EXPECT_TRUE(support::DrainsToItsEnd(*client));
  // The device must learn of the closed client too: its two open links drop to one.
  EXPECT_TRUE(WaitUntil([&] { return camera_.stats().links_open == 1; }));
  EXPECT_TRUE(EchoesIntact(*bystander));
  EXPECT_EQ(ZOLCLOUD_DelPort(doomed.port()), ZOLCLOUD_ERROR);
  ExpectNoMalformedDatagram(camera_);
}

TEST_F(Ports, APortListensOnOneLoopbackAddressOnly) {
  sockaddr_in other{};
  other.sin_family = AF_INET;
  other.sin_port = htons(MapPort(kCamera, 1));
  other.sin_addr.s_addr = htonl(INADDR_LOOPBACK + 200);
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  EXPECT_EQ(connect(fd, reinterpret_cast<const sockaddr*>(&other), sizeof other), -1);
  // Read before close, which may change errno.
  EXPECT_EQ(errno, ECONNREFUSED);
  close(fd);
}

TEST_F(Ports, ASessionThatEndsWhileItsFirstCallWaitsIsReportedOnce) {
  camera_.SetTestResult(1);
  EXPECT_EQ(AddPort(kCamera, 6, kKcp).result, ZOLCLOUD_ERROR);
  camera_.SetTestResult(0);
  // Its successor works, and moves the loop past whatever the failed call left for it.
  EXPECT_TRUE(EchoesIntact(*Connect(MapPort(kCamera, 6))));
  // The failed call and the failed test both end this session, yet a single report may come. It
  // names all sessions, as the mapping never succeeded.
  EXPECT_THAT(session_ends_.All(), ElementsAre(SessionEnd(kCamera, ZOLCLOUD_ALL_SESSIONS)));
  ExpectNoMalformedDatagram(camera_);
}

TEST_F(Ports, ADeviceThatAnswersWithAFailureEndsItsSession) {
  const auto client = Connect(MapPort(kCamera, 6));
  ASSERT_TRUE(EchoesIntact(*client));
  camera_.SetTestResult(1);
  // Once the mapping is up, the report carries the channel that opened the session, 6, unlike the
  // 1 reported after a timeout.
  EXPECT_THAT(session_ends_.WaitFor(1), ElementsAre(SessionEnd(kCamera, 6)));
  EXPECT_TRUE(support::DrainsToItsEnd(*client));
  ExpectNoMalformedDatagram(camera_);
}

}  // namespace
}  // namespace fixtures
