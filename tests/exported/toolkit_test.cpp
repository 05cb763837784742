// Sees the toolkit as a host does: through the installed headers and the shared library alone.
#include <gmock/gmock.h>

#include <string>

#include "toolkit/kybase64.h"
#include "toolkit/kydebug.h"
#include "toolkit/kylistt.h"
#include "toolkit/kylog.h"
#include "toolkit/kystring.h"
#include "toolkit/kythreadpool.h"
#include "toolkit/kytime.h"

namespace zolbase {
namespace {

TEST(ExportedToolkit, AHostDerivesAThreadAndTalksToIt) {
  class Decoder : public CKYThread {
   public:
    ~Decoder() override { ThreadStop(); }

    CKYQueue results;

   private:
    uint32_t OnThread() override {
      for (CKYMessageT message; GetMessage(message) == kOk && message.Command() != kQuitCommand;) {
        char bytes[16];
        Base64DecodeBinary(bytes, static_cast<CKYString*>(message.Param0())->GetBuffer());
        results.Put(new CKYString(bytes));
      }
      return 0;
    }
  } decoder;

  CKYString request("YWJj");
  ASSERT_EQ(decoder.ThreadStart(), kOk);
  ASSERT_EQ(decoder.PostMessage(5, &request), kOk);
  CKYString* answer = nullptr;
  ASSERT_EQ(decoder.results.Get(answer), kOk);

  CKYListP<CKYString> owner(0, kListDeletesItems);
  owner.SetAutoDel(true);
  owner.AddTail(answer);
  EXPECT_TRUE(*owner[0] == "abc");
}

TEST(ExportedToolkit, AHostsHandlerLogsToAHostsStream) {
  struct Host : CKYObject {
    int32_t OnWork(CKYMessageT* message, uint32_t, uint32_t&) {
      if (!message) return 0;
      CKYTime time;
      time.ParseISO8601("20240506T070809Z");
      return KYLogPrintf("HOST", "year %d", time.GetYear());
    }
    int32_t OnLine(CKYObject*, uint32_t, void* text, void*) {
      CKYGuard guard(mutex);
      line = static_cast<const char*>(text);
      return logged.Set();
    }

    CKYMutex mutex;
    CKYEvent logged;
    std::string line;
  } host;

  ASSERT_EQ(KYDBGInitialize(), 1);
  ASSERT_EQ(KYDBGAttachStream(&host, &Host::OnLine), kOk);
  CKYThreadPoolEx pool;
  ASSERT_EQ(pool.Attach(&host, &Host::OnWork), kOk);
  host.logged.Wait();
  EXPECT_EQ(KYDBGInvalidate(), 0);
  EXPECT_THAT(host.line, testing::EndsWith("] [HOST] year 2024\n"));
}

}  // namespace
}  // namespace zolbase
