#include <gmock/gmock.h>

#include <boost/make_shared.hpp>

#include "fixtures/context_test.h"
#include "signalling/app_client_tls_ca.h"
#include "signalling/ca_update_connect.h"
#include "standin/entrance_server.h"
#include "standin/signing_key.h"
#include "support/recorder.h"

namespace zolcloud {
namespace {

using standin::EntranceServer;
using support::ReadFile;
using support::WaitUntil;
using testing::ElementsAre;

class SignedFiles : public fixtures::ContextTest {
 protected:
  SignedFiles() { WriteSetting(setting::kPubKeyPathName, key_.public_key()); }

  const standin::SigningKey key_;
  const support::TempDir dir_;
  const std::string ca_path_ = dir_.Write("ca.pem", "old");
  EntranceServer server_;
};

class CaDownload : public SignedFiles, public AppClientTlsCaNotify {
 protected:
  ~CaDownload() override {
    OnLoop([this] { downloader_->Close(); });
  }

  void OnDownloadOk(int type) override { reports_.Add("ok " + std::to_string(type)); }
  void OnDownloadFail(int type) override { reports_.Add("fail " + std::to_string(type)); }

  int Start(const std::string& url, const std::string& path) {
    int result = 1;
    OnLoop([&] { result = downloader_->Start(url, 24, path); });
    return result;
  }

  // The download's report, of which there must be exactly one.
  std::string Download(const std::string& url, const std::string& path) {
    const size_t index = reports_.All().size();
    EXPECT_EQ(Start(url, path), 0);
    const std::string report = reports_.Await(index);
    Advance(60000);
    EXPECT_EQ(reports_.All().size(), index + 1);
    return report;
  }

  std::string Download(const std::string& body) {
    server_.OfferFile("file", body);
    return Download(server_.url() + "/file", ca_path_);
  }

  support::Recorder<std::string> reports_;
  const boost::shared_ptr<AppClientTlsCa> downloader_ = boost::make_shared<AppClientTlsCa>(this);
};

TEST_F(CaDownload, StoresASignedFileUnchangedEvenFromAServerThatWeCannotVerify) {
  const support::Certificates certificates;
  EntranceServer server({certificates.foreign});
  const std::string content = std::string("a\r\n\r\nb\0c", 8) + std::string(100000, 'x');
  server.OfferFile("ca?at=1:2", key_.Sign(content));

  EXPECT_EQ(Download(server.url() + "/ca?at=1:2", ca_path_), "ok 24");
  EXPECT_EQ(ReadFile(ca_path_), content);
  EXPECT_EQ(server.Requests().at(0).head,
            "GET /ca?at=1:2 HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: keep-alive\r\n"
            "Pragma: no-cache\r\nCache-Control: no-store\r\n"
            "Content-Type: application/json;charset=utf-8\r\n\r\n");
}

TEST_F(CaDownload, LeavesTheFileAloneUnlessTheSignatureHolds) {
  const std::string good = key_.Sign("new");
  const struct {
    const char* name;
    std::string body;
    std::string key_path;
  } cases[] = {{"altered", good + "!", key_.public_key()},
               {"another signer", standin::SigningKey().Sign("new"), key_.public_key()},
               {"no signature", "\r\n\r\nnew", key_.public_key()},
               {"no delimiter", "new", key_.public_key()},
               {"no body", "", key_.public_key()},
               {"no key set", good, ""},
               {"no key file", good, dir_.Path("missing")},
               {"not a key", good, dir_.Write("text", "hello")}};
  for (const auto& c : cases) {
    WriteSetting(setting::kPubKeyPathName, c.key_path);
    EXPECT_EQ(Download(c.body), "fail 24") << c.name;
    EXPECT_EQ(ReadFile(ca_path_), "old") << c.name;
  }
  WriteSetting(setting::kPubKeyPathName, key_.public_key());
  EXPECT_EQ(Download(good), "ok 24");
  EXPECT_EQ(ReadFile(ca_path_), "new");
  EXPECT_EQ(Download(key_.Sign("")), "ok 24");  // an empty file is a file too
  EXPECT_EQ(ReadFile(ca_path_), "");
}

TEST_F(CaDownload, ReportsEveryOtherFailureOnce) {
  const std::string url = server_.url() + "/file";
  EXPECT_EQ(Start("ftp://127.0.0.1/file", ca_path_), -1);
  EXPECT_EQ(Start(server_.url(), ca_path_), -1);
  EXPECT_EQ(Download(url, ca_path_), "fail 24") << "404";

  server_.OfferFile("file", key_.Sign("new"));
  EXPECT_EQ(Download(url, dir_.Path("no/folder")), "fail 24") << "not written";

  server_.Intercept([](const auto&, auto&) { return true; });
  EXPECT_EQ(Download(url, ca_path_), "fail 24") << "hang-up";

  server_.Intercept([](const auto&, auto& connection) { return connection.ReadToEnd().empty(); });
  ASSERT_EQ(Start(url, ca_path_), 0);
  ASSERT_TRUE(WaitUntil([this] { return server_.Requests().size() == 4; }));
  Advance(20000);
  EXPECT_EQ(reports_.All().size(), 3u);
  Advance(40000);
  EXPECT_EQ(reports_.Await(3), "fail 24") << "silence";

  server_.Stop();
  EXPECT_EQ(Download(url, ca_path_), "fail 24") << "refused";
  EXPECT_EQ(ReadFile(ca_path_), "old");
}

class CaUpdate : public SignedFiles {
 protected:
  static constexpr char kAll[] = "tlscer,tlsbks,tlsder";

  CaUpdate() {
    WriteSetting(setting::kCaPathName, ca_path_);
    WriteSetting(setting::kBksPathName, dir_.Path("bks"));
    WriteSetting(setting::kDerPathName, dir_.Path("der"));
  }

  ~CaUpdate() override {
    updater_->Stop();
    resource_->Stop();
    Settle();
  }

  void FindServer() {
    holder_->Exchange(resource_);
    resource_->SubStateCb([this](int state) { state_ = state; });
    resource_->Init(server_.url());
    ASSERT_TRUE(WaitUntil([this] { return state_ == ServerResource::kChosen; }));
  }

  bool Stored(const std::string& name, const std::string& content) {
    const bool stored = WaitUntil([&] { return ReadFile(dir_.Path(name)) == content; });
    Settle();
    return stored;
  }

  // Each retry draws its delay, and the draws are counted in a setting.
  bool RetryIsPending() {
    const bool drawn = WaitUntil([] { return ReadNumberSetting(setting::kRandTimes) > 0; });
    Settle();
    return drawn;
  }

  // How many queries the updater has made, by the id that one of our own gets.
  uint32_t QueriesMade() {
    Settle();
    return resource_->Query(0, 0, nullptr) - 1;
  }

  std::atomic<int> state_{0};
  const boost::shared_ptr<ServerResource> resource_ = boost::make_shared<ServerResource>();
  const boost::shared_ptr<ServerResourceInfo> holder_ = boost::make_shared<ServerResourceInfo>();
  const boost::shared_ptr<CaUpdateConnect> updater_ = boost::make_shared<CaUpdateConnect>(holder_);
};

TEST_F(CaUpdate, WaitsForTheServerFetchesAllThreeAndRetriesOnlyTheOneThatFailed) {
  server_.OfferFile("tlscer", key_.Sign("cer"));
  server_.OfferFile("tlsbks", key_.Sign("bks"));
  server_.OfferFile("tlsder", "unsigned");
  updater_->StartCaUpdate();
  Settle();
  FindServer();
  Advance(1000);

  EXPECT_TRUE(Stored("ca.pem", "cer"));
  EXPECT_TRUE(Stored("bks", "bks"));
  ASSERT_TRUE(RetryIsPending());
  updater_->StartCaUpdate();  // refused: this update is still running
  server_.OfferFile("tlsder", key_.Sign("der"));
  Advance(2000);
  EXPECT_TRUE(Stored("der", "der"));

  const auto queries = server_.Queries();
  ASSERT_GE(queries.size(), 2u);
  EXPECT_EQ(queries[0], kAll);
  EXPECT_THAT(std::vector(queries.begin() + 1, queries.end()), testing::Each("tlsder"));
}

TEST_F(CaUpdate, AFileThatIsNotOfferedOrNotWantedDoesNotBlockTheNextUpdate) {
  WriteSetting(setting::kBksPathName, "");
  server_.OfferFile("tlsbks", key_.Sign("bks"));
  FindServer();
  for (const char* content : {"first", "second"}) {
    server_.OfferFile("tlscer", key_.Sign(content));
    updater_->StartCaUpdate();
    ASSERT_TRUE(Stored("ca.pem", content));
  }
  std::vector<std::string> targets;
  for (const auto& request : server_.Requests()) targets.push_back(request.target);
  EXPECT_THAT(targets, ElementsAre("/mst/query", "/tlscer", "/mst/query", "/tlscer"));
}

TEST_F(CaUpdate, AsksAgainAfterAnEmptyReplyOrAnUnusableUrl) {
  const std::string body = key_.Sign("cer");
  FindServer();
  updater_->StartCaUpdate();
  ASSERT_TRUE(RetryIsPending());

  for (const char* url : {"", "ftp://127.0.0.1/cer"}) {
    server_.SetServer("tlscer", {url});
    WriteSetting(setting::kRandTimes, "0");
    Advance(2000);
    ASSERT_TRUE(RetryIsPending());
  }
  server_.OfferFile("tlscer", body);
  Advance(2000);
  EXPECT_TRUE(Stored("ca.pem", "cer"));
  EXPECT_EQ(server_.Queries().at(1), kAll);
  EXPECT_EQ(server_.Queries().back(), "tlscer");
}

TEST_F(CaUpdate, TheReplyAboutOneFileLeavesTheRetryForAnotherPending) {
  // Both downloads fail. Then the query for one file fails too, before the other's is answered.
  const std::string bks = key_.Sign("bks"), der = key_.Sign("der");
  const auto retries = [](int count) {
    return WaitUntil([count] { return ReadNumberSetting(setting::kRandTimes) >= count; });
  };
  server_.OfferFile("tlsbks", "unsigned");
  server_.OfferFile("tlsder", "unsigned");
  server_.Intercept([&](const support::HttpRequest& request, auto&) {
    if (request.body.find(">tlsder<") != std::string::npos && retries(3)) {
      server_.OfferFile("tlsbks", bks);
      server_.OfferFile("tlsder", der);
    }
    return request.body.find(">tlsbks<") != std::string::npos;
  });
  FindServer();
  updater_->StartCaUpdate();
  EXPECT_TRUE(retries(2));
  Advance(2000);
  EXPECT_TRUE(Stored("der", "der"));
  Advance(30000);
  EXPECT_TRUE(Stored("bks", "bks"));
  server_.Stop();
}

TEST_F(CaUpdate, StopCancelsTheRetriesAndALaterUpdateStartsAfresh) {
  FindServer();
  updater_->StartCaUpdate();
  ASSERT_TRUE(RetryIsPending());
  updater_->Stop();
  const uint32_t before = QueriesMade();
  Advance(2000);
  EXPECT_EQ(QueriesMade(), before + 1);

  server_.OfferFile("tlscer", key_.Sign("cer"));
  updater_->StartCaUpdate();
  EXPECT_TRUE(Stored("ca.pem", "cer"));
}

TEST_F(CaUpdate, AReplyThatComesAfterStopIsIgnored) {
  FindServer();
  std::atomic<bool> closed{false};
  server_.Intercept([&](const auto&, support::Connection& connection) {
    updater_->Stop();
    connection.Write(support::HttpResponse(
        200, "<e><content><server><server-type>tlscer</server-type></server></content></e>"));
    connection.ReadToEnd();
    return closed = true;
  });
  updater_->StartCaUpdate();
  ASSERT_TRUE(WaitUntil([&] { return closed.load(); }));
  Advance(2000);
  EXPECT_EQ(QueriesMade(), 1u);
  server_.Stop();
}

}  // namespace
}  // namespace zolcloud
