#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <thread>
#include <vector>

#include "fixtures/host.h"

namespace fixtures {
namespace {

using support::Recorder;
using support::WaitUntil;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::Not;
using testing::Pair;

using Service = Host;

// A braced list is evaluated from left to right, so UnInit comes first. Call this only while the
// library is down: on a live one UnInit would succeed and spoil the check that each result is
// ZOLCLOUD_ERROR.
std::vector<int> ResultsOfAllButInit() {
  return {ZOLCLOUD_UnInit(),
          ZOLCLOUD_SetConfig("NET", "UdpPort", "0"),
          ZOLCLOUD_Start(),
          ZOLCLOUD_Stop(),
          AddPort(kCamera, 1).result,
          ZOLCLOUD_DelPort(1),
          ZOLCLOUD_SubCloudidsState(kCamera),
          ZOLCLOUD_GetCloudidState(kCamera),
          ZOLCLOUD_GetUstState(),
          ZOLCLOUD_SetSubStateCb(nullptr, nullptr),
          ZOLCLOUD_SetSubUstStateCb(nullptr),
          ZOLCLOUD_SetQueryServerCb(0, 0, nullptr, nullptr),
          ZOLCLOUD_SetCloudIdInvalidCb(nullptr, nullptr),
          ZOLCLOUD_UpdateCa()};
}

TEST_F(Service, StartsOncePerInitAndKeepsItsSettings) {
  EXPECT_THAT(ResultsOfAllButInit(), testing::Each(ZOLCLOUD_ERROR));
  Configure();
  EXPECT_EQ(ZOLCLOUD_Init(), ZOLCLOUD_OK);
  EXPECT_EQ(ZOLCLOUD_Stop(), ZOLCLOUD_OK);
  EXPECT_EQ(ZOLCLOUD_GetUstState(), ZOLCLOUD_UST_NOT_STARTED);

  EXPECT_EQ(ZOLCLOUD_Start(), ZOLCLOUD_OK);
  EXPECT_EQ(ZOLCLOUD_Start(), ZOLCLOUD_ERROR);
  EXPECT_EQ(ZOLCLOUD_Stop(), ZOLCLOUD_OK);
  EXPECT_EQ(ZOLCLOUD_GetUstState(), ZOLCLOUD_UST_DISCONNECTED);
  EXPECT_EQ(ZOLCLOUD_Start(), ZOLCLOUD_ERROR);
  EXPECT_EQ(ZOLCLOUD_UnInit(), ZOLCLOUD_OK);
  EXPECT_THAT(ResultsOfAllButInit(), testing::Each(ZOLCLOUD_ERROR));

  // No Configure this time: Start can succeed only if the settings have outlived UnInit.
  ZOLCLOUD_Init();
  EXPECT_EQ(ZOLCLOUD_Start(), ZOLCLOUD_OK);
  EXPECT_TRUE(WaitUntil([] { return ZOLCLOUD_GetUstState() == ZOLCLOUD_UST_CONNECTED; }));
}

TEST_F(Service, DoesNotStartWhileARequiredSettingIsEmpty) {
  for (const auto& [section, key] :
       {std::pair("NET", "ServerUrl"), std::pair("SYS", "ClientId"), std::pair("SYS", "OEM")}) {
    Configure();
    ZOLCLOUD_SetConfig(section, key, nullptr);
    EXPECT_EQ(ZOLCLOUD_Start(), ZOLCLOUD_ERROR) << key;
  }
  // After the last pass OEM alone is still empty, so filling it must be enough. A refused Start
  // must not count as the one that is allowed.
  ZOLCLOUD_SetConfig("SYS", "OEM", "B1234");
  EXPECT_EQ(ZOLCLOUD_Start(), ZOLCLOUD_OK);
}

// Holds a run of consecutive UDP ports, below those that the system or the library hands out.
class BusyUdpPorts {
 public:
  explicit BusyUdpPorts(size_t count) {
    // Runs begin 20 apart, from 10000 to 29980, which keeps test processes with nearby ids off
    // each other's ports. Process 4321 begins at 10000 + 321 * 20 = 16420.
    for (first_ = 10000 + getpid() % 1000 * 20; sockets_.size() < count;) {
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      address.sin_port = htons(first_ + sockets_.size());
      // The socket goes into the list before bind, so that the clean-up below closes it too when
      // bind fails. If 16422 is taken, all three sockets are closed and the search goes on from
      // 16440.
      sockets_.push_back(socket(AF_INET, SOCK_DGRAM, 0));
      if (bind(sockets_.back(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
        continue;
      while (!sockets_.empty()) FreeTheLast();
      first_ += 20;
    }
  }
  ~BusyUdpPorts() {
    while (!sockets_.empty()) FreeTheLast();
  }

  int first() const { return first_; }
  void FreeTheLast() {
    close(sockets_.back());
    sockets_.pop_back();
  }

 private:
  int first_;
  std::vector<int> sockets_;
};

// Whether another socket can have the UDP port. When it can, it holds the port until it is closed.
int BindUdp(uint16_t port) {
  // The address stays zero, which is INADDR_ANY, so bind also fails when the port is held on a
  // single local address such as loopback. On success the caller has to close the descriptor.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
  close(fd);
  return -1;
}

TEST_F(Service, AfterTheHighestUdpPortTheSystemChoosesOneAndThatOneIsReported) {
  const int highest = BindUdp(65535);
  if (highest < 0) GTEST_SKIP() << "UDP port 65535 is in use";
  Configure();
  ZOLCLOUD_SetConfig("NET", "UdpPort", "65535");
  GoOnline();
  // Held until the library is online, as it could otherwise get 65535 itself.
  close(highest);
  ASSERT_TRUE(cloud_.signalling().WaitFor("update-netinfo"));
  const std::string report = cloud_.signalling().Requests("update-netinfo").back().text;
  const std::string key = "\"loc-udp-port\":";
  const size_t at = report.find(key);
  ASSERT_NE(at, std::string::npos);
  const int port = std::atoi(report.c_str() + at + key.size());
  EXPECT_GT(port, 0);
  EXPECT_LT(port, 65535);
  EXPECT_EQ(BindUdp(static_cast<uint16_t>(port)), -1);  // ours
}

TEST_F(Service, TriesTenUdpPortsAndCanStartAgainWhenAllWereBusy) {
  BusyUdpPorts busy(10);
  Configure();
  // The setting is cut down to sixteen bits: with a run at 16420 it reads 81956, and 81956 - 65536
  // is 16420 again.
  ZOLCLOUD_SetConfig("NET", "UdpPort", std::to_string(65536 + busy.first()).c_str());
  EXPECT_EQ(ZOLCLOUD_Start(), ZOLCLOUD_ERROR);
  EXPECT_EQ(ZOLCLOUD_GetUstState(), ZOLCLOUD_UST_NOT_STARTED);
  EXPECT_EQ(cloud_.entrance().accepted(), 0);

  // The tenth port of the run is free now, so a report of first() + 9 proves that the search
  // reaches it.
  busy.FreeTheLast();
  GoOnline();
  ASSERT_TRUE(cloud_.signalling().WaitFor("update-netinfo"));
  EXPECT_THAT(cloud_.signalling().Requests("update-netinfo").back().text,
              HasSubstr("\"loc-udp-port\":" + std::to_string(busy.first() + 9)));

  // The session flag ends with the public address and port that the NAT check found.
  AddPort(kCamera, 1);
  EXPECT_THAT(cloud_.signalling().Requests("p2pconnect").back().text,
              HasSubstr("cb0071074012300000\","));
}

TEST_F(Service, WithoutTheSignallingLinkRequestsFailAtOnce) {
  Configure();
  // With ZOLCLOUD_WAIT_FOREVER a request that waited for the link would hang here instead of
  // returning. The end of all sessions is reported even though none was opened.
  EXPECT_EQ(AddPort(kCamera, 1, ZOLCLOUD_DEVICE_KCP, ZOLCLOUD_WAIT_FOREVER).result, ZOLCLOUD_ERROR);
  EXPECT_THAT(session_ends_.WaitFor(1), ElementsAre(SessionEnd(kCamera, ZOLCLOUD_ALL_SESSIONS)));
  EXPECT_EQ(ZOLCLOUD_SubCloudidsState(kCamera), ZOLCLOUD_ERROR);
}

TEST_F(Service, TheFirstSignallingCallbackHearsEveryChangeAndCanNeitherStopNorDerailUs) {
  static Recorder<std::pair<int, int>> reports;
  Configure();
  // The result is an error because the service has not started, yet the callback is kept and hears
  // the reports below.
  EXPECT_EQ(ZOLCLOUD_SetSubUstStateCb([](int state, int code) {
              EXPECT_EQ(ZOLCLOUD_UnInit(), ZOLCLOUD_ERROR);
              EXPECT_EQ(ZOLCLOUD_DelPort(1), ZOLCLOUD_ERROR);
              reports.Add({state, code});
              // The exception must stay inside the library: the reports after the first show that
              // delivery goes on.
              throw std::runtime_error("a faulty host");
            }),
            ZOLCLOUD_ERROR);
  GoOnline();
  // Returns ZOLCLOUD_OK but does not replace the first callback; this one fails the test if it is
  // ever called.
  EXPECT_EQ(ZOLCLOUD_SetSubUstStateCb([](int, int) { ADD_FAILURE(); }), ZOLCLOUD_OK);
  ASSERT_THAT(reports.WaitFor(1), ElementsAre(Pair(ZOLCLOUD_UST_CONNECTED, 0)));

  cloud_.broker().Restart();
  ASSERT_TRUE(WaitUntil([] {
    const auto all = reports.All();
    return all.size() > 2 && all.back().first == ZOLCLOUD_UST_CONNECTED;
  }));
  EXPECT_THAT(reports.All()[1], Pair(ZOLCLOUD_UST_DISCONNECTED, -1));
}

// A host that sets its callback as the link comes up, and whose callback takes its time.
TEST_F(Service, TheSignallingCallbackIsCalledOneAtATimeOnOurThreadAndLastHearsThePresentState) {
  static std::thread::id host_thread;
  static std::atomic<int> inside{0};
  static std::atomic<int> most_inside{0};
  static std::atomic<bool> on_host_thread{false};
  static Recorder<std::pair<int, int>> reports;
  host_thread = std::this_thread::get_id();
  Configure();
  ASSERT_EQ(ZOLCLOUD_Start(), ZOLCLOUD_OK);
  EXPECT_EQ(
      ZOLCLOUD_SetSubUstStateCb([](int state, int code) {
        most_inside = std::max(most_inside.load(), ++inside);
        // On the host's thread the setter would be making the call itself. The wait holds such a
        // report back until the link is up, so an outdated state could be recorded last and fail
        // the check below.
        if (std::this_thread::get_id() == host_thread) {
          // Whatever it was told, the link comes up before it has taken it in.
          on_host_thread = true;
          EXPECT_TRUE(WaitUntil([] { return ZOLCLOUD_GetUstState() == ZOLCLOUD_UST_CONNECTED; }));
        }
        reports.Add({state, code});
        --inside;
      }),
      ZOLCLOUD_OK);
  ASSERT_TRUE(WaitUntil([] { return ZOLCLOUD_GetUstState() == ZOLCLOUD_UST_CONNECTED; }));
  EXPECT_TRUE(WaitUntil([] {
    const auto all = reports.All();
    return !all.empty() && all.back() == std::pair<int, int>(ZOLCLOUD_UST_CONNECTED, 0);
  }));
  EXPECT_FALSE(on_host_thread);
  EXPECT_EQ(most_inside, 1);
}

TEST_F(Service, TheEntranceServerReportsItsStateAndAnswersQueries) {
  using Table = std::map<std::string, std::string>;
  static Recorder<int> states;
  static Recorder<std::pair<unsigned int, Table>> answers;
  const auto on_state = [](int state, void* user) {
    static_cast<Recorder<int>*>(user)->Add(state);
  };
  const auto on_answer = [](unsigned int id, char* rows, void* user) {
    Table table;
    // The answer is a table of 32 rows of 2048 bytes, each with a name at its start and the value
    // 1024 bytes in: row 3 starts at 6144 and has its value at 7168. Appending with += folds the
    // empty rows into one empty entry.
    for (int row = 0; row < 32; ++row) table[rows + row * 2048] += rows + row * 2048 + 1024;
    static_cast<decltype(answers)*>(user)->Add({id, table});
  };
  Configure();
  // Both setters fail while offline but keep the callback and user pointer, which is why later
  // calls can pass null.
  EXPECT_EQ(ZOLCLOUD_SetSubStateCb(on_state, &states), ZOLCLOUD_ERROR);
  EXPECT_EQ(ZOLCLOUD_SetQueryServerCb(1, 0, on_answer, &answers), ZOLCLOUD_ERROR);

  GoOnline();
  EXPECT_EQ(ZOLCLOUD_SetSubStateCb(nullptr, nullptr), ZOLCLOUD_OK);
  EXPECT_THAT(states.WaitFor(1), ElementsAre(ZOLCLOUD_ENTRANCE_READY));

  cloud_.entrance().SetServer("p2papp", {"mqtt://broker", "a=1"});
  cloud_.entrance().SetServer("upgrade", {"http://files/", "b=2"});
  // A value has 1024 bytes with its terminating zero, so 1024 characters are one too many; the
  // expected answer is an empty value, not a shortened one.
  cloud_.entrance().SetServer("log", {std::string(1024, 'x')});
  const int id = ZOLCLOUD_SetQueryServerCb(1 << 8 | 1 << 10 | 1 << 19, 0, nullptr, nullptr);
  const Table expected = {
      {"p2papp", "mqtt://broker/?a=1"}, {"upgrade", "http://files/b=2"}, {"log", ""}, {"", ""}};
  EXPECT_THAT(answers.WaitFor(1), ElementsAre(Pair(id, expected)));

  ZOLCLOUD_Stop();  // which leaves the signalling server only
  EXPECT_EQ(ZOLCLOUD_SetQueryServerCb(1 << 10, 0, nullptr, nullptr), id + 1);
  EXPECT_EQ(answers.Await(1).second.at("upgrade"), "http://files/b=2");
  EXPECT_EQ(ZOLCLOUD_UpdateCa(), ZOLCLOUD_OK);
  EXPECT_TRUE(WaitUntil(
      [&] { return cloud_.entrance().Queries().back().find("tls") != std::string::npos; }));
}

// A host all of whose callbacks note their call and, when armed, call one setter from inside.
namespace reentry {

// The values serve as indexes into the triggers and as values of `armed`, where -1 stands for
// none, so their order has to match that of the triggers.
enum Kind { kEntrance, kSignalling, kQuery, kSessionEnd };
using Event = std::pair<Kind, int>;

Recorder<Event> events;
std::atomic<bool> nested{false};
std::atomic<int> armed{-1};  // the kind whose next callback calls `setter`
// Not atomic, so it has to be written before `armed`, whose exchange in Enter makes the new value
// visible to the callback's thread.
int (*setter)() = nullptr;
Recorder<std::pair<size_t, int>> setter_calls;  // the events before it, and its result

void Enter(Kind kind, int value) {
  static std::atomic<int> inside{0};
  if (++inside > 1) nested = true;
  events.Add({kind, value});
  int expected = kind;
  if (armed.compare_exchange_strong(expected, -1)) {
    // Counted after this call's own event, so that an equal report from before cannot pass for the
    // one that the setter causes. A callback made from within setter() would raise `inside` to 2
    // and set `nested`.
    const size_t before = events.All().size();
    setter_calls.Add({before, setter()});
  }
  --inside;
}

void Install() {
  ZOLCLOUD_SetSubStateCb([](int state, void*) { Enter(kEntrance, state); }, nullptr);
  ZOLCLOUD_SetSubUstStateCb([](int state, int) { Enter(kSignalling, state); });
  ZOLCLOUD_SetQueryServerCb(
      0, 0, [](unsigned int id, char*, void*) { Enter(kQuery, static_cast<int>(id)); }, nullptr);
  ZOLCLOUD_SetCloudIdInvalidCb([](const char*, int code, void*) { Enter(kSessionEnd, code); },
                               nullptr);
}

}  // namespace reentry

TEST_F(Service, ACallbackMayCallAnySetterAndNoCallbackIsEnteredInsideAnother) {
  using namespace reentry;
  AddDevice(kCamera);
  // Connect requests are refused, so AddPort sets off the session-end callback without a session
  // having to be opened first.
  fleet_.Adjust([](const standin::P2PConnectRequest&, standin::P2PConnectAnswer& answer) {
    answer.code = "-1";
    return true;
  });
  ZOLCLOUD_Init();
  Install();  // before the fixture's, so that these are the ones kept
  GoOnline();

  const std::function<void()> triggers[] = {
      [] { ZOLCLOUD_SetSubStateCb(nullptr, nullptr); },
      [] { ZOLCLOUD_SetSubUstStateCb(nullptr); },
      [] { ZOLCLOUD_SetQueryServerCb(1 << 8, 0, nullptr, nullptr); },
      [] { AddPort(kCamera, 1, ZOLCLOUD_DEVICE_KCP); },
  };
  // Each setter, and what the host hears after it: the present state, or its query's answer.
  const struct {
    int (*call)();
    std::optional<Kind> then;
    int value;  // of that report; for a query, the id that the setter returned
  } setters[] = {
      {[] { return ZOLCLOUD_SetSubStateCb(nullptr, nullptr); }, kEntrance, ZOLCLOUD_ENTRANCE_READY},
      {[] { return ZOLCLOUD_SetSubUstStateCb(nullptr); }, kSignalling, ZOLCLOUD_UST_CONNECTED},
      {[] { return ZOLCLOUD_SetQueryServerCb(1 << 8, 0, nullptr, nullptr); }, kQuery, 0},
      {[] { return ZOLCLOUD_SetCloudIdInvalidCb(nullptr, nullptr); }, std::nullopt, 0},
  };
  for (int kind = kEntrance; kind <= kSessionEnd; ++kind) {
    for (size_t column = 0; column < std::size(setters); ++column) {
      const auto& [call, then, value] = setters[column];
      // The index that this round's record will get, so Await below cannot return an earlier one.
      const size_t row = setter_calls.All().size();
      setter = call;
      armed = kind;
      triggers[kind]();
      const auto [before, result] = setter_calls.Await(row);
      const std::string where =
          "inside callback " + std::to_string(kind) + ", setter " + std::to_string(column);
      if (then == kQuery) {
        EXPECT_GT(result, 0) << where;
      } else {
        EXPECT_EQ(result, ZOLCLOUD_OK) << where;
      }
      if (then) {
        // A query is matched by the id just returned, so an answer to the trigger's own query does
        // not count.
        const Event expected{*then, then == kQuery ? result : value};
        EXPECT_TRUE(WaitUntil([&] {
          const auto all = events.All();
          return std::find(all.begin() + before, all.end(), expected) != all.end();
        })) << where;
      }
      EXPECT_FALSE(nested.exchange(false)) << where;
    }
  }
}

TEST_F(Service, NoSecretReachesTheLog) {
  testing::internal::CaptureStdout();
  AddDevice(kCamera);
  Recorder<std::string> flags;
  fleet_.Adjust([&](const standin::P2PConnectRequest& request, standin::P2PConnectAnswer&) {
    flags.Add(request.session_flag);
    return true;
  });
  GoOnline();
  ZOLCLOUD_SetConfig("SYS", "MqttPassword", "hunter2");
  ZOLCLOUD_SetConfig("NET", "UstUrl", "mqtt://127.0.0.1/?password=hunter2");
  EXPECT_TRUE(EchoesIntact(*Connect(MapPort(kCamera, 1))));
  ZOLCLOUD_Stop();

  const std::string log = testing::internal::GetCapturedStdout();
  // Shows that the log was captured at all; without it the checks for absent secrets would pass on
  // empty output.
  EXPECT_THAT(log, HasSubstr("P2PManager::AddPort ---->ret 0"));
  for (const std::string& secret :
       {flags.All().at(0), std::string("hunter2"), std::string("secret")}) {
    EXPECT_THAT(log, Not(HasSubstr(secret)));
  }
}

TEST_F(Service, UnInitEndsTheWaitsAndTransfersOfOtherThreads) {
  AddDevice(kCamera);
  AddDevice("ZOL0SILENT").SilenceAll();
  GoOnline();
  const auto client = Connect(MapPort(kCamera, 1));
  auto transfer = std::async(std::launch::async, [&] {
    while (EchoesIntact(*client, 100 * 1000)) {
    }
  });
  auto waiter = AddPortLater("ZOL0SILENT", 1, ZOLCLOUD_DEVICE_KCP);
  // The second request is the silent device's, so by now the waiter is inside AddPort and UnInit
  // has a wait to end.
  ASSERT_TRUE(cloud_.signalling().WaitFor("p2pconnect", 2));

  EXPECT_EQ(ZOLCLOUD_UnInit(), ZOLCLOUD_OK);
  EXPECT_EQ(waiter.get().result, ZOLCLOUD_ERROR);
  transfer.get();
  EXPECT_TRUE(client->ended());
}

TEST_F(Service, AHostMayExitInMidTransferWithoutUnInit) {
  // In a fresh process, which has its own stand-ins. None of this object is destroyed there.
  // The servers join their finished threads first, or the thread sanitizer reports them as leaks.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // std::exit destroys static objects but not locals, so the client is still open when that
  // begins. Status 42 needs all 100000 bytes, ten of the camera's writes, and so proves that data
  // was flowing.
  EXPECT_EXIT(
      {
        static const support::ScriptedServer camera([](support::Connection& peer) {
          while (peer.Write(std::string(10000, 'x'))) {
          }
        });
        AddDevice(kCamera).SetChannel(1, camera.port());
        GoOnline();
        cloud_.entrance().Stop();
        const auto client = Connect(MapPort(kCamera, 1));
        std::exit(client->Read(100000).size() == 100000 ? 42 : 1);
      },
      testing::ExitedWithCode(42), "");
}

}  // namespace
}  // namespace fixtures
