/*
 * Tests packets from their buffers up to the lists and the stream queue that carry them. Packet
 * owns one reference and Frame builds a packet with a filled header, which the tests then pass on
 * or keep. Lists take over the reference given to them, whereas the queue adds its own. The buffer
 * pool is shared by the whole process, so each test that creates one also deletes it.
 */
#include "toolkit/kypacket.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "support/bytes.h"
#include "toolkit/bytes.h"
#include "toolkit/kypacketlist.h"
#include "toolkit/kystreamqueue.h"
#include "toolkit/kystring.h"

namespace zolbase {
namespace {

using testing::HasSubstr;

// Gives back one reference instead of deleting, so a packet lives on while a list or queue still
// holds it.
struct Releaser {
  void operator()(CPacket* packet) const { packet->Release(); }
};
using Packet = std::unique_ptr<CPacket, Releaser>;

constexpr uint8_t kH264 = 1;
constexpr uint8_t kAudio = 4;
constexpr uint8_t kSmart = 10;
constexpr timeval kInstant{1714979289, 10'000};  // 2024-05-06 07:08:09.010 UTC

Packet Frame(uint8_t type, uint8_t codec, uint32_t length = 0) {
  Packet packet(CPacket::Acquire(CPacket::kFrameHeadSize + length));
  // Must come before the setters, because it clears the header fields, the time among them.
  packet->FrameInit();
  packet->FrameSetType(type);
  packet->FrameSetCodec(codec);
  packet->FrameSetLength(length);
  packet->FrameSetTime(&kInstant);
  return packet;
}

// Release returns the references left, so adding one first reads the count without changing it.
uint32_t References(CPacket& packet) {
  packet.AddRef();
  return packet.Release();
}

std::string PoolFigures() {
  CKYString text;
  CPacket::DumpPackets(&text);
  return std::string(text.View());
}

TEST(Packet, HeapBuffersAreAlignedWholeKibibytesThatNeverOverflow) {
  // Sizes round up to multiples of 1024, so 1025 gives 2048, while 0 stays 0.
  for (const auto& [asked, size] : {std::pair(0u, 0u), {1, 1024}, {1024, 1024}, {1025, 2048}}) {
    const Packet packet(CPacket::Acquire(asked));
    EXPECT_EQ(packet->GetSize(), size);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(packet->FrameGetBuffer()) % 1024, 0u);
    const zolcloud::Bytes data(4096);
    EXPECT_EQ(packet->PutBuffer(data.data(), data.size()), size);
    // With the length set beyond the buffer, size minus length would wrap to a huge unsigned
    // number. No room may be reported instead.
    packet->SetLength(size + 1);
    EXPECT_EQ(packet->PutBuffer(data.data(), 1), 0u);
  }
  // The smallest request that rounds up to 2^32, which 32 bits cannot hold.
  EXPECT_FALSE(CPacket::Acquire(UINT32_MAX - 1022));
}

TEST(Packet, ABufferGoesBackToWhereItCameFrom) {
  // Acquired before any pool exists, so its buffer is from the heap and its release below must not
  // change the pool's figures.
  Packet from_heap(CPacket::Acquire(1));
  EXPECT_EQ(CPacket::CreatePool(2, 12, 1), kOutOfRange);
  EXPECT_EQ(CPacket::CreatePool(0, 12), kInvalidArgument);
  EXPECT_EQ(PoolFigures(), "");
  ASSERT_EQ(CPacket::CreatePool(2, 12), kOk);
  EXPECT_EQ(CPacket::CreatePool(2, 12), kWrongState);

  // Pages hold 2^12 = 4096 bytes, so 5000 bytes take both. The next request fails rather than
  // falling back to the heap.
  Packet pooled(CPacket::Acquire(5000));
  EXPECT_FALSE(CPacket::Acquire(1));
  from_heap.reset();
  EXPECT_THAT(PoolFigures(), HasSubstr("packetnum = 1, packetmax = 1, packetmaxlen = 8192\n"
                                       "SPACE(PacketPool)===>pagenum = 2, pageuse = 2,"));

  // The old pool is deleted while pooled still uses its pages, and a new one of the same shape
  // takes its place.
  CPacket::DeletePool();
  ASSERT_EQ(CPacket::CreatePool(2, 12), kOk);
  Packet newer(CPacket::Acquire(5000));
  // The buffer must stay writable after its pool was deleted. Releasing it may not free pages in
  // the new pool, where newer still holds two.
  std::fill_n(pooled->FrameGetBuffer(), pooled->GetSize(), 1);
  pooled.reset();
  EXPECT_THAT(PoolFigures(), HasSubstr("pageuse = 2,"));
  newer.reset();
  EXPECT_THAT(PoolFigures(),
              testing::AllOf(HasSubstr("packetnum = 0,"), HasSubstr("pageuse = 0,")));
  CPacket::DeletePool();
}

TEST(Packet, TheFrameHeaderHasItsLayout) {
  const Packet packet = Frame(1, 0x16, 0x0102);
  packet->FrameSetFPS(100);
  packet->FrameSetWidth(1920);
  packet->FrameSetHeight(1080);
  // The header is 20 bytes long with the low byte of each number first, so a width of 1920, or
  // 0x0780, is stored as 80 07. The rate of 100 is cut to 63.
  EXPECT_EQ(zolcloud::Bytes(packet->FrameGetHead(), packet->FrameGetData()),
            support::Hex("000001e1 02010000 09724c61 0a00 16 fc 8007 3804"));
  EXPECT_EQ(packet->FrameGetFPS(), 63);
  EXPECT_EQ(packet->FrameGetSize(), 0x0102u + 20);
  EXPECT_EQ(packet->FrameGetTimeStamp(), CKYTime(&kInstant).GetTicks());

  // Starting from all ones shows which bytes the setters leave alone: one is still ff at the end.
  packet->SetUserData(UINT32_MAX);
  packet->FrameSetRecType(1);
  packet->FrameSetEvent(2);
  packet->FrameSetEventSource(9, 4);
  packet->SetUserData(4, 7);
  EXPECT_EQ(packet->GetUserData(), 0x04ff0201u);
  EXPECT_EQ(packet->GetUserData(4), 0u);
}

TEST(Packet, IsClassifiedByTypeAndCodec) {
  const struct {
    uint8_t type, codec;
    const char* classes;
  } cases[] = {{1, 1, "key video h264 "},
               {4, 2, "key h265 "},
               {0, 3, "picture "},
               {10, 19, "video h264 pb3"},
               {9, 36, "video h265 vi hasvi "},
               {9, 2, "video h265 "},
               {2, 9, "audio "},
               {7, 4, "smart "},
               {0, 10, "smart "},
               {0, 11, "currc "},
               {0, 15, ""},
               {0, 55, ""}};
  for (const auto& c : cases) {
    const Packet p = Frame(c.type, c.codec);
    const std::pair<bool, const char*> answers[] = {
        {p->FrameIsKey(), "key "},     {p->FrameIsVideo(), "video "},
        {p->FrameIsAudio(), "audio "}, {p->FrameIsPicture(), "picture "},
        {p->FrameIsSmart(), "smart "}, {p->FrameIsCurrC(), "currc "},
        {p->FrameIsH264(), "h264 "},   {p->FrameIsH265(), "h265 "},
        {p->FrameIsVI(), "vi "},       {p->FrameHasVI(), "hasvi "}};
    // Collects the names of all answers that hold, so a class too many fails just like one
    // missing. Type and codec both count: type 7 is smart even with an audio codec, and codec 10
    // is smart even with type 0.
    std::string classes;
    for (const auto& [holds, name] : answers) classes += holds ? name : "";
    if (p->FrameGetPBNum()) classes += "pb" + std::to_string(p->FrameGetPBNum());
    EXPECT_EQ(classes, c.classes) << int{c.type} << " " << int{c.codec};
  }
}

TEST(Packet, ATinyBufferNeverReachesIntoItsNeighbour) {
  // Four pages of 16 bytes: one each for tiny and neighbour, and two for small with its 20 + 12
  // bytes. Tiny is thus shorter than a frame header.
  ASSERT_EQ(CPacket::CreatePool(4, 4), kOk);
  const Packet tiny(CPacket::Acquire(16)), neighbour(CPacket::Acquire(16));
  const Packet small = Frame(1, kH264, 12);
  // The packets keep their memory after this, so the rest of the test still works on pool pages.
  CPacket::DeletePool();
  std::fill_n(neighbour->FrameGetBuffer(), 16, 0xAA);
  std::fill_n(small->FrameGetData(), 12, 0xBB);

  tiny->FrameInit();
  tiny->FrameSetHeight(1);
  // Without room for a header the getters return fixed values and a null data pointer instead of
  // reading on.
  EXPECT_EQ(tiny->FrameGetType(), 0xFF);
  EXPECT_EQ(tiny->FrameGetWidth(), 0);
  EXPECT_FALSE(tiny->FrameGetData());
  EXPECT_EQ(std::count(neighbour->FrameGetBuffer(), neighbour->FrameGetBuffer() + 16, 0xAA), 16);

  testing::internal::CaptureStdout();
  tiny->Dump();
  small->Dump();
  // The sizeof counts the terminator too, so 15 characters are skipped: the stamp and its space.
  // As the text then starts with small's frame, tiny has printed nothing. Past the 12 data bytes
  // the dump shows zeros.
  EXPECT_THAT(testing::internal::GetCapturedStdout().substr(sizeof "[00:00:00.000]"),
              "Frame(2024-05-06 07:08:09.010), codec = 1, type = 1, fps = 0.000, len = 12, "
              "size = 0x00000020, (bb bb bb bb-bb bb bb bb) -----(bb bb bb bb 00 00 00 00)\n");
}

TEST(PacketList, IsFullByCountedFramesOrByBytes) {
  CKYPacketList list(2, 0);
  CKYPacketListEx video_list(2, 1000);
  // The sizes include headers: 120 + 30 + 50 = 200 bytes. The plain list counts the smart frame
  // towards its limit of two, while the other counts only the video frame and so is not full.
  for (CKYPacketList* each : {&list, static_cast<CKYPacketList*>(&video_list)}) {
    each->PutPacket(Frame(1, kH264, 100).release());
    each->PutPacket(Frame(2, kAudio, 10).release(), /*at_tail=*/false);
    EXPECT_FALSE(each->IsFull());
    each->PutPacket(Frame(7, kSmart, 30).release());
    EXPECT_EQ(each->GetSize(), 200u);
  }
  EXPECT_TRUE(list.IsFull());
  EXPECT_FALSE(video_list.IsFull());
  // Reaching the byte limit exactly already makes the list full.
  video_list.SetMaxDataSize(200);
  EXPECT_TRUE(video_list.IsFull());

  EXPECT_TRUE(Packet(list.GetPacket(/*from_tail=*/true))->FrameIsSmart());
  EXPECT_TRUE(Packet(list.GetPacket())->FrameIsAudio());
  EXPECT_EQ(list.GetSize(), 120u);
  EXPECT_EQ(list.GetVideoFrameNum(), 1u);

  const Packet timeless = Frame(1, kH264);
  timeless->FrameInit();
  // A packet without a time is refused and its reference is not taken over, so the test's own
  // pointer still releases it.
  EXPECT_EQ(list.PutPacket(timeless.get()), kInvalidArgument);
  EXPECT_EQ(list.PutPacket(nullptr), kInvalidArgument);
}

TEST(PacketList, APacketThatTheTargetRefusesStaysInItsList) {
  struct VideoOnlyList : CKYPacketList {
    int32_t PutPacket(CPacket* packet, bool at_tail) override {
      return packet->FrameIsVideo() ? CKYPacketList::PutPacket(packet, at_tail) : kFailed;
    }
  } target;
  const Packet refused = Frame(7, kSmart, 5);
  CKYPacketList list;
  list.PutPacket(Frame(1, kH264).release());
  // The list takes over one reference, so another is added for the test's own pointer.
  refused->AddRef();
  list.PutPacket(refused.get());
  list.PutPacket(Frame(0, kH264).release());

  EXPECT_EQ(list.MoveTo(nullptr), kFailed);
  EXPECT_EQ(list.MoveTo(&list), 0);
  // Both video frames move in order although the refused packet sits between them. It stays behind
  // with its 20 + 5 bytes and still counts as a frame.
  EXPECT_EQ(list.MoveTo(&target), 2);
  EXPECT_TRUE(Packet(target.GetPacket())->FrameIsKey());
  EXPECT_EQ(list.GetSize(), 25u);
  EXPECT_EQ(list.GetVideoFrameNum(), 1u);
  list.Clear();
  EXPECT_EQ(References(*refused), 1u);
}

// Streams are written as letters: I is a key frame, P type 0, b type 10 and a audio.
class StreamQueue : public testing::Test {
 protected:
  static Packet FrameOf(char letter) {
    Packet packet = Frame(letter == 'I'   ? 1
                          : letter == 'b' ? 10
                                          : 0,
                          letter == 'a' ? kAudio : kH264);
    // The letter travels in the user data, from which Take reads it back.
    packet->SetUserData(letter);
    return packet;
  }

  void Put(std::string_view letters) {
    // The queue adds its own reference, so the temporary may release its one at the end of the
    // statement. A frame dropped by thinning still counts as accepted.
    for (const char letter : letters) EXPECT_EQ(queue_.Put(FrameOf(letter).get()), kOk);
  }

  std::string Take(size_t most = SIZE_MAX) {
    std::string letters;
    // The limit is tested before Get, so no packet is taken out and lost. Without a limit the loop
    // runs until the queue is empty.
    for (CPacket* packet; letters.size() < most && queue_.Get(packet) == kOk;) {
      letters += static_cast<char>(Packet(packet)->GetUserData());
    }
    return letters;
  }

  CKYNetStreamQueue queue_;
};

TEST_F(StreamQueue, ThinsLaterGroupsByHowFarTheConsumerGot) {
  const std::string group = "IPPPPPPPPbbbbbba";
  const struct {
    size_t taken_of_first;
    std::string third;
  } cases[] = {
      {0, "IPPPPPa"}, {3, "IPPPPPPPa"}, {9, "IPPPPPPPPbbba"}, {11, "IPPPPPPPPbbbbba"}, {15, group}};
  // With two groups queued, the amount taken from the first decides how much of the third is kept.
  // Type 10 frames go first, then the later type 0 ones, while the key frame and audio stay. After
  // 3 frames taken, the third keeps its key frame, seven P and the audio.
  for (const auto& c : cases) {
    queue_.Reset();
    Put(group + group);
    EXPECT_EQ(Take(c.taken_of_first), group.substr(0, c.taken_of_first));
    Put(group);
    EXPECT_EQ(Take(), group + c.third) << "the rest of the first group is discarded";
    Put(group);
    EXPECT_EQ(Take(), group) << "a consumer that has caught up gets everything";
  }
}

TEST_F(StreamQueue, CatchingUpLiftsTheLimitsButTypeTenStaysDroppedBehindAGap) {
  // The first group is discarded and the third loses its sixth P, which leaves a gap. Emptying the
  // queue lets the next P through, but b is still dropped.
  Put("IP"
      "IP"
      "IPPPPPP");
  EXPECT_EQ(Take(),
            "IP"
            "IPPPPP");
  Put("Pb");
  EXPECT_EQ(Take(), "P");
}

TEST_F(StreamQueue, StartsAtAKeyFrameAndReleasesEverythingWhenDisabled) {
  const Packet key = FrameOf('I');
  // Before the first key frame video is refused, while audio is accepted.
  EXPECT_EQ(queue_.Put(FrameOf('P').get()), kFailed);
  Put("a");
  queue_.Put(key.get());
  EXPECT_EQ(Take(1), "a");
  // Enabling a queue that is already enabled must keep its content: one reference is the test's,
  // the other the queue's.
  queue_.Enable(true);
  EXPECT_EQ(References(*key), 2u);

  queue_.Enable(false);
  EXPECT_EQ(References(*key), 1u);
  EXPECT_EQ(queue_.Put(key.get()), kFailed);
  // Starts out non-null, so the last check shows that a failed Get clears it.
  CPacket* packet = key.get();
  EXPECT_EQ(queue_.Get(packet), kFailed);
  EXPECT_FALSE(packet);
}

TEST_F(StreamQueue, PooledPacketsPassBetweenThreadsAndAllComeBack) {
  ASSERT_EQ(CPacket::CreatePool(64, 10), kOk);
  std::thread producer([this] {
    for (int i = 0; i < 1000; ++i) Put("IPbPba");
  });
  for (int i = 0; i < 1000; ++i) Take();
  producer.join();
  // The consumer may finish before the producer, so whatever is left is released here, after the
  // join. Only then must the pool be empty.
  queue_.Reset();
  EXPECT_THAT(PoolFigures(),
              testing::AllOf(HasSubstr("packetnum = 0,"), HasSubstr("pageuse = 0,")));
  CPacket::DeletePool();
}

}  // namespace
}  // namespace zolbase
