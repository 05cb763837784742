#include "signalling/server_resource.h"

#include <gmock/gmock.h>

#include <boost/make_shared.hpp>
#include <list>
#include <set>
#include <thread>

#include "fixtures/context_test.h"
#include "standin/entrance_server.h"
#include "support/recorder.h"

namespace zolcloud {
namespace {

using standin::EntranceServer;
using support::WaitUntil;
using testing::ElementsAre;

struct Answer {
  uint32_t code = 0;
  SrvResourceInfo info;
};

// Answers with the text as it stands, and hangs up.
EntranceServer::Hook Say(const std::string& text) {
  return [text](const auto&, support::Connection& connection) {
    connection.Write(text);
    return true;
  };
}

bool KeepSilent(const support::HttpRequest&, support::Connection& connection) {
  connection.ReadToEnd();
  return true;
}

class Discovery : public fixtures::ContextTest {
 protected:
  Discovery() {
    resource_->SubStateCb([this](int state) { states_.Add(state); });
  }
  ~Discovery() override {
    resource_->Stop();
    Settle();
  }

  void Find(const std::string& url) {
    ASSERT_EQ(resource_->Init(url), 0);
    ASSERT_EQ(states_.Await(3), 3);
  }

  uint32_t Ask(uint32_t mask = kSrvMaskNatCheck, uint32_t region = 0) {
    return resource_->Query(mask, region, [this](uint32_t code, const SrvResourceInfo& info) {
      answers_.Add({code, info});
    });
  }

  // Names the test's authority and our certificate and key.
  static void UseCertificates(const support::Certificates& certificates) {
    WriteSetting(setting::kCaPathName, certificates.ca);
    WriteSetting(setting::kCertPathName, certificates.client.cert);
    WriteSetting(setting::kKeyPathName, certificates.client.key);
  }

  // Returns when the resource has drawn its conclusions from the query, too.
  Answer AskAndWait() {
    const size_t index = answers_.All().size();
    EXPECT_NE(Ask(), 0u);
    const Answer answer = answers_.Await(index);
    Settle();
    return answer;
  }

  support::Recorder<int> states_;
  support::Recorder<Answer> answers_;
  const boost::shared_ptr<ServerResource> resource_ = boost::make_shared<ServerResource>();
};

TEST_F(Discovery, FindsTheServerByNameAndSendsTheExactQuery) {
  EntranceServer server;
  server.SetServer("natcheck", {"udp://nat"});
  WriteSetting(setting::kOem, "A0000");
  WriteSetting(setting::kClientId, "zolapp");
  EXPECT_EQ(Ask(), 0u);

  Find("http://localhost:" + std::to_string(server.port()) + "/unused:1");
  EXPECT_THAT(states_.All(), ElementsAre(0, 1, 2, 3));
  EXPECT_EQ(Ask(0x300, 2), 1u);

  const Answer answer = answers_.Await(0);
  EXPECT_EQ(answer.code, 1u);
  EXPECT_EQ(answer.info.timestamp_, EntranceServer::kTimestamp);
  ASSERT_EQ(answer.info.srv_info_.size(), 1u);
  EXPECT_EQ(answer.info.srv_info_[0].url_, "udp://nat");

  const std::string body =
      R"(<?xml version="1.0" encoding="UTF-8"?><envelope><header><flag>zolcloud</flag>)"
      "<command>query-hlrv2</command><seq>1</seq></header><content>"
      "<server-type>p2papp,sec-p2papp,natcheck</server-type><oem>A0000</oem><devid></devid>"
      "<public-ip></public-ip><client-id>zolapp</client-id><regionid>2</regionid>"
      "<version>4456</version></content></envelope>";
  const support::HttpRequest request = server.Requests().at(0);
  EXPECT_EQ(request.body, body);
  EXPECT_EQ(request.head,
            "GET /mst/query HTTP/1.1\r\nHost: localhost\r\nConnection: keep-alive\r\n"
            "Pragma: no-cache\r\nCache-Control: no-store\r\n"
            "Content-Type: application/xml;charset=utf-8\r\nContent-Length: " +
                std::to_string(body.size()) + "\r\n\r\n");
}

TEST_F(Discovery, RefusesAUrlOfAnotherScheme) {
  EXPECT_EQ(resource_->Init("ftp://127.0.0.1"), -1);
  Settle();
  EXPECT_THAT(states_.All(), ElementsAre(0));
  EXPECT_EQ(Ask(), 0u);
}

TEST_F(Discovery, ALaterSubscriberHearsTheStateAtOnceAndMayQueryFromItsCallback) {
  EntranceServer server;
  Find(server.url());
  resource_->SubStateCb([this](int state) {
    if (state == 3) Ask();
  });
  EXPECT_EQ(answers_.Await(0).code, 1u);

  resource_->OnAddrInfo(0, {"127.0.0.1"});
  EXPECT_EQ(answers_.Await(1).code, 2u);
  EXPECT_THAT(states_.All(), ElementsAre(0, 1, 2, 3));
}

TEST_F(Discovery, QueriesFromManyThreadsEachEndOnceAndCloseTheirConnection) {
  std::atomic<int> closed{0};
  EntranceServer server;
  server.Intercept([&closed](const auto&, support::Connection& connection) {
    connection.Write(support::HttpResponse(200, "<envelope/>"));
    connection.ReadToEnd();
    closed += connection.ended();
    return true;
  });
  Find(server.url());

  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) threads.emplace_back([this] { Ask(); });
  for (auto& thread : threads) thread.join();

  ASSERT_TRUE(WaitUntil([&] { return closed == 8; }));
  Advance(10000);
  std::multiset<uint32_t> codes;
  for (const Answer& answer : answers_.All()) codes.insert(answer.code);
  EXPECT_THAT(codes, ElementsAre(1, 2, 3, 4, 5, 6, 7, 8));
}

TEST_F(Discovery, GivesUpTheAddressOnAnErrorOrSilenceButNotOnAHangUp) {
  const struct {
    const char* name;
    EntranceServer::Hook hook;
    uint64_t wait_ms;
    bool resolves_again;
  } cases[] = {{"hang-up", Say(""), 0, false},
               {"no body", Say(support::HttpResponse(200, "")), 0, false},
               {"404", Say(support::HttpResponse(404, "<envelope/>")), 0, true},
               {"silence", KeepSilent, 10000, true}};
  EntranceServer server;
  Find(server.url());

  size_t queries = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t states = states_.All().size();
    server.Intercept(c.hook);
    ASSERT_NE(Ask(), 0u);
    ASSERT_TRUE(WaitUntil([&] { return server.Requests().size() > queries; }));
    Advance(c.wait_ms);

    const Answer answer = answers_.Await(queries++);
    EXPECT_EQ(answer.code, 0u);
    EXPECT_EQ(answer.info.re_min_time_, 2000u);
    EXPECT_EQ(answer.info.re_max_time_, 30000u);
    Settle();
    EXPECT_EQ(states_.All().size() > states, c.resolves_again);
    ASSERT_TRUE(WaitUntil([&] { return states_.All().back() == 3; }));
  }
  EXPECT_EQ(answers_.All().size(), queries);
}

TEST_F(Discovery, MovesThroughThreeAddressesAsTheyDieAndThenResolvesAgain) {
  // One port on several loopback addresses; nothing listens on 127.0.0.9.
  std::list<EntranceServer> servers;
  const uint16_t port = servers.emplace_back().port();
  for (const char* address : {"127.0.0.2", "127.0.0.3", "127.0.0.4"}) {
    servers.emplace_back(support::ServerOptions{std::nullopt, "", address, port});
  }
  Find(servers.front().url());
  resource_->OnAddrInfo(0, {"127.0.0.9", "127.0.0.1", "127.0.0.2", "127.0.0.3", "127.0.0.4"});
  ASSERT_EQ(states_.Await(5), 3);

  for (size_t alive = 3; alive > 0; --alive) {
    ASSERT_NE(AskAndWait().code, 0u) << alive;
    EXPECT_EQ(states_.All().size(), 6u);
    servers.remove_if([](const EntranceServer& server) { return !server.Queries().empty(); });
    ASSERT_EQ(servers.size(), alive);
    EXPECT_EQ(AskAndWait().code, 0u);
  }
  EXPECT_EQ(states_.Await(6), 1);
}

TEST_F(Discovery, KeepsLookingUntilTheServerIsThere) {
  const support::ReservedPort port;
  ASSERT_EQ(resource_->Init("http://127.0.0.1:" + std::to_string(port.port())), 0);
  ASSERT_EQ(states_.Await(2), 2);
  Advance(10000);
  EXPECT_EQ(Ask(), 0u);

  const EntranceServer server({std::nullopt, "", "127.0.0.1", port.port()});
  Advance(5000);
  ASSERT_EQ(states_.Await(5), 3);

  resource_->OnAddrInfo(0, {});  // a look-up that fails
  Advance(5000);
  ASSERT_EQ(states_.Await(8), 3);
  EXPECT_THAT(states_.All(), ElementsAre(0, 1, 2, 1, 2, 3, 1, 2, 3));
}

TEST_F(Discovery, VerifiesAnHttpsServerUnlessTheHostSwitchesThatOff) {
  const support::Certificates certificates;
  UseCertificates(certificates);
  const EntranceServer server({certificates.server, certificates.ca});
  Find(server.url());
  EXPECT_NE(AskAndWait().code, 0u);

  WriteSetting(setting::kCaPathName, certificates.foreign_ca);
  EXPECT_EQ(AskAndWait().code, 0u);
  ASSERT_EQ(states_.Await(6), 3);
  EXPECT_EQ(server.Queries().size(), 1u);

  // Mode 1 shows no certificate either, so it needs a server that asks for none.
  const EntranceServer lenient({certificates.server, "", "127.0.0.2", server.port()});
  resource_->OnAddrInfo(0, {"127.0.0.2"});
  ASSERT_EQ(states_.Await(8), 3);
  WriteSetting(setting::kCertsMode, "1");
  EXPECT_NE(AskAndWait().code, 0u);
}

// Only 1 switches verification off; any other mode, an empty one too, still makes a TLS client.
TEST_F(Discovery, AnyOtherModeThanOneVerifiesTheHttpsServer) {
  const support::Certificates certificates;
  UseCertificates(certificates);
  const EntranceServer server({certificates.server, certificates.ca});
  WriteSetting(setting::kCertsMode, "2");
  Find(server.url());
  for (const char* mode : {"2", "0", "", "7"}) {
    SCOPED_TRACE(mode);
    WriteSetting(setting::kCertsMode, mode);
    EXPECT_NE(AskAndWait().code, 0u);
  }
  WriteSetting(setting::kCaPathName, certificates.foreign_ca);
  EXPECT_EQ(AskAndWait().code, 0u);
}

TEST_F(Discovery, StopEndsARunningQueryInSilence) {
  std::atomic<bool> closed{false};
  EntranceServer server;
  server.Intercept([&closed](const auto& request, support::Connection& connection) {
    return closed = KeepSilent(request, connection) && connection.ended();
  });
  Find(server.url());
  Ask();
  ASSERT_TRUE(WaitUntil([&] { return !server.Requests().empty(); }));

  resource_->Stop();
  EXPECT_TRUE(WaitUntil([&] { return closed.load(); }));
  EXPECT_EQ(Ask(), 0u);
  Advance(60000);
  EXPECT_TRUE(answers_.All().empty());
  EXPECT_THAT(states_.All(), ElementsAre(0, 1, 2, 3));
  EXPECT_TRUE(resource_.unique());
}

}  // namespace
}  // namespace zolcloud
