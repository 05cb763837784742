// Sees the toolkit as a host does: through the installed headers and the shared library alone.
#include <gmock/gmock.h>

#include <memory>
#include <string>

#include "toolkit/kybase64.h"
#include "toolkit/kydebug.h"
#include "toolkit/kydigest.h"
#include "toolkit/kylistt.h"
#include "toolkit/kylog.h"
#include "toolkit/kymempool.h"
#include "toolkit/kypackbits.h"
#include "toolkit/kypacketlist.h"
#include "toolkit/kysocket.h"
#include "toolkit/kystreamqueue.h"
#include "toolkit/kystring.h"
#include "toolkit/kythreadpool.h"
#include "toolkit/kytime.h"
#include "toolkit/kytimemask.h"
#include "toolkit/kyxml.h"

namespace zolbase {
namespace {

TEST(ExportedToolkit, AHostDerivesAThreadAndTalksToIt) {
  class Decoder : public CKYThread {
   public:
    // The thread is stopped in this body, while results and the OnThread override still exist. A
    // base destructor would come too late, since both are gone by then.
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
  // The message carries only the address of request. The answer is put after that text has been
  // read, so once Get has delivered it, request may be destroyed before decoder is.
  ASSERT_EQ(decoder.PostMessage(5, &request), kOk);
  CKYString* answer = nullptr;
  ASSERT_EQ(decoder.results.Get(answer), kOk);

  // The answer was allocated on the decoder's thread and nothing else here frees it, so it goes
  // into a list set to delete its items.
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
    // The text is stored before the event is set, so whoever has waited for the event finds the
    // line complete.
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
  // Nothing here posts a message, so the call that logs is one the pool makes by itself after
  // Attach. The pool is declared after host and is therefore destroyed before it.
  CKYThreadPoolEx pool;
  ASSERT_EQ(pool.Attach(&host, &Host::OnWork), kOk);
  host.logged.Wait();
  EXPECT_EQ(KYDBGInvalidate(), 0);
  EXPECT_THAT(host.line, testing::EndsWith("] [HOST] year 2024\n"));
}

TEST(ExportedToolkit, AHostQueuesFramesAndMarksTheirTimes) {
  CPacket* packet = CPacket::Acquire(100);
  const CKYTime now;
  packet->FrameInit();
  packet->FrameSetTime(now);
  CKYNetStreamQueue queue;
  ASSERT_EQ(queue.Put(packet), kOk);
  packet->Release();
  ASSERT_EQ(queue.Get(packet), kOk);
  CKYPacketListEx list;
  ASSERT_EQ(list.PutPacket(packet), kOk);

  EXPECT_EQ(CKYTimeMaskBIT(&now, 60).Enable(now, true), kOk);
  EXPECT_EQ(CKYTimeMaskValue(&now, 60).SetValue(now, 7), kOk);
  EXPECT_EQ(IKYMemPoolFix().Create(1, 12), kOk);
  EXPECT_EQ(IKYSpacePool().Create(1), kOk);
}

TEST(ExportedToolkit, AHostReceivesADatagramAndDecodesIt) {
  zolcloud::CKYSocketUDP receiver, sender;
  zolcloud::CKYSocketAddress address;
  // No port is named here, so the one in use is read back from the open socket before the sender
  // is pointed at it.
  receiver.Bind("127.0.0.1");
  ASSERT_EQ(receiver.Open(nullptr, 0), kOk);
  address.SetSocketName(receiver.GetSocket());
  ASSERT_EQ(sender.OpenEx("127.0.0.1", address.GetPort()), kOk);
  ASSERT_EQ(sender.Send("<a>abc</a>", 10, kInfinite), 10);

  zolcloud::CKYSocketSET set;
  set.Select(receiver.GetSocket(), true, false);
  ASSERT_EQ(set.Wait(kInfinite), 1);
  zolcloud::CKYSocketMSG message;
  message.AllocBuffer(10);
  ASSERT_EQ(receiver.OnRecv(nullptr, &message), 10);

  const std::unique_ptr<CKYXmlNode> root(CKYXmlNode::ParseXml(message.GetBuffer()));
  char digest[kMd5TextSize];
  EXPECT_STREQ(KYMD5Data(root->GetValue(), 3, digest), "900150983cd24fb0d6963f7d28e17f72");
  uint8_t packed[4];
  // Three bytes without a repeat pack into one literal run, a length byte and the bytes
  // themselves: 1 + 3 = 4, which fills packed exactly.
  EXPECT_EQ(KYPackbits(reinterpret_cast<const uint8_t*>(root->GetValue()), packed, 3), 4);
}

}  // namespace
}  // namespace zolbase
