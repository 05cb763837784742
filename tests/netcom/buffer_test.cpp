/*
 * Checks how the byte buffers manage their memory and how a reference-counted chain of them is
 * released. The expected capacities and offsets are exact, so a changed growth or compaction rule
 * shows up even when the content survives. Expected bytes are cut from one seeded array at the
 * offsets they were written from, so lost or shifted bytes fail the comparison.
 */
#include "netcom/buffer.h"

#include <gtest/gtest.h>

#include <tuple>

#include "netcom/data_buffer.h"
#include "support/bytes.h"

namespace zolcloud {
namespace {

const Bytes kData = support::SeededBytes(40100, 1);

ByteView Data(size_t offset, size_t size) { return ByteView(kData).Sub(offset, size); }

TEST(Buffer, MakesRoomByCompactingBeforeItGrows) {
  // Capacity is the requested 1280 plus 8 reserved bytes. After 1192 bytes written and 992 read,
  // 88 are free at the end, and 1288 - 8 - 200 = 1080 once the 200 unread ones are moved to the
  // front. One byte more makes it grow to 2 * 1288 + 1081 = 3657.
  const struct {
    size_t wanted, capacity, read_index;
  } cases[] = {{88, 1288, 1000}, {89, 1288, 8}, {1080, 1288, 8}, {1081, 3657, 8}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.wanted);
    const BufferPtr buffer = Buffer::Create(1280);
    buffer->Append(Data(0, 1192));
    buffer->Consume(992);

    buffer->Append(Data(1192, c.wanted));
    EXPECT_EQ(buffer->capacity(), c.capacity);
    EXPECT_EQ(buffer->read_index(), c.read_index);
    EXPECT_EQ(buffer->Readable().AsText(), Data(992, 200 + c.wanted).AsText());
  }
}

TEST(Buffer, UnreadGivesBackConsumedBytesButNotTheReservedOnes) {
  Buffer buffer(100);
  buffer.Append(Data(0, 56));
  buffer.Consume(1000);
  EXPECT_EQ(buffer.ReadableBytes(), 0u);
  EXPECT_FALSE(buffer.Unread(57));
  EXPECT_TRUE(buffer.Unread(56));
  EXPECT_EQ(buffer.Readable().AsText(), Data(0, 56).AsText());
}

// Capacity, read offset and free size.
auto Shape(const CZOLDataBuffer& buffer) {
  return std::tuple(buffer.capacity(), buffer.read_offset(), buffer.free_size());
}

TEST(DataBuffer, KeepsItsContentThroughGrowingResizingAndCompacting) {
  const auto buffer = MakeCounted<CZOLDataBuffer>(32768);
  ASSERT_TRUE(buffer->SetData(kData.data(), 100));
  buffer->Consume(10);
  ASSERT_TRUE(buffer->AppendData(&kData[100], 40000));
  // Growth adds the appended size to the capacity, 32768 + 40000, and leaves the read offset
  // alone. Free size counts only the room behind the content: 72768 - 40100 = 32668.
  EXPECT_EQ(Shape(*buffer), std::tuple(72768, 10, 32668));

  EXPECT_FALSE(buffer->Resize(72757));
  EXPECT_FALSE(buffer->AppendData(kData.data(), INT32_MAX));
  ASSERT_TRUE(buffer->Resize(80000));
  EXPECT_EQ(Shape(*buffer), std::tuple(80000, 0, 39910));

  buffer->Consume(90);
  buffer->Compact();
  EXPECT_EQ(Shape(*buffer), std::tuple(80000, 0, 40000));
  EXPECT_EQ(buffer->Readable().AsText(), Data(100, 40000).AsText());
}

TEST(DataBuffer, SetDataReplacesPartlyConsumedContent) {
  const auto buffer = MakeCounted<CZOLDataBuffer>(0);
  // The second size reuses the 50 bytes, the third grows to exactly 60, and an empty one keeps
  // them. The Consume at the end of each round leaves an offset that the next SetData has to
  // reset.
  for (const auto& [size, capacity] : {std::pair(50, 50), {45, 50}, {60, 60}, {0, 60}}) {
    ASSERT_TRUE(buffer->SetData(&kData[size], size));
    EXPECT_EQ(Shape(*buffer), std::tuple(capacity, 0, capacity - size));
    EXPECT_EQ(buffer->Readable().AsText(), Data(size, size).AsText());
    buffer->Consume(20);
  }
}

TEST(DataBuffer, TheLastReleaseDestroysItAndReleasesTheNext) {
  const auto payload = MakeCounted<CNETCOMBuffer>(Data(0, 5));
  auto* topic = new CNETCOMBuffer(8);
  topic->set_next(payload);
  EXPECT_EQ(topic->AddRef(), 2);
  EXPECT_EQ(topic->Release(), 1);
  // The chain holds a reference of its own to payload, which goes only when the last release of
  // topic destroys it.
  EXPECT_EQ(payload->GetRef(), 2);
  EXPECT_EQ(topic->Release(), 0);
  EXPECT_EQ(payload->GetRef(), 1);
}

}  // namespace
}  // namespace zolcloud
