#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "platform/socket.h"
#include "rbudp/index_table.h"
#include "rbudp/mem_mg.h"
#include "rbudp/socket_slots.h"
#include "rbudp/tools_queue.h"
#include "rbudp/udp_datagram_head.h"
#include "support/bytes.h"

namespace zolcloud {
namespace {

using support::Hex;

TEST(UdpDatagramHead, MatchesItsBytesBothWays) {
  const Bytes wire = Hex("c1efabff 04030201 08070605 0c0b0a09 100f0e0d 0119 1211 1413 1615");
  const UdpDatagramHead head{0xFFABEFC1, 0x01020304, 0x05060708, 0x090A0B0C, 0x0D0E0F10,
                             0x1901,     0x1112,     0x1314,     0x1516};
  Bytes encoded(28);
  EncodeUdpDatagramHead(head, encoded.data());
  EXPECT_EQ(encoded, wire);

  encoded.assign(28, 0);
  EncodeUdpDatagramHead(DecodeUdpDatagramHead(wire).value(), encoded.data());
  EXPECT_EQ(encoded, wire);
  EXPECT_FALSE(DecodeUdpDatagramHead(ByteView(wire).Sub(0, 27)));
}

TEST(UdpDatagramHead, ChecksumFoldsItsCarriesAndSkipsItsOwnField) {
  UdpDatagramHead head;
  head.packet_size = 28;
  head.checksum = 0x1234;
  EXPECT_EQ(ZOL_F_SYS_CheckSum(head), 0x1076);
  head.window = 0x1077;  // the words add up to 0x1FFFF, whose first fold carries again
  EXPECT_EQ(ZOL_F_SYS_CheckSum(head), 0xFFFE);
}

TEST(MemMg, AppendsReplacesAndDropsFromTheFront) {
  Bytes buffer;
  EXPECT_EQ(ZOL_F_MEM_MG_BufInsideCopy(buffer, 1), 0);
  EXPECT_EQ(ZOL_F_MEM_MG_AddDataToBuf(buffer, Hex("010203")), 1);
  EXPECT_EQ(ZOL_F_MEM_MG_AddDataToBuf(buffer, Hex("0405")), 1);
  EXPECT_EQ(ZOL_F_MEM_MG_AddDataToBuf(buffer, {}), 0);
  EXPECT_EQ(ZOL_F_MEM_MG_SetDataToBuf(buffer, {}), 0);
  EXPECT_EQ(ZOL_F_MEM_MG_BufInsideCopy(buffer, 0), 0);
  EXPECT_EQ(ZOL_F_MEM_MG_BufInsideCopy(buffer, 2), 1);
  EXPECT_EQ(buffer, Hex("030405"));
  EXPECT_EQ(ZOL_F_MEM_MG_SetDataToBuf(buffer, Hex("09")), 1);
  EXPECT_EQ(buffer, Hex("09"));
  EXPECT_EQ(ZOL_F_MEM_MG_BufInsideCopy(buffer, 7), 1);
  EXPECT_TRUE(buffer.empty());
}

uint32_t Add(IndexTable<int>& table, int value) {
  return ZOL_F_MIT_AddDataItem(table, std::make_unique<int>(value));
}

TEST(IndexTable, AStaleIdMissesTheNextItemOfItsSlot) {
  IndexTable<int> table;
  EXPECT_EQ(Add(table, 1), 0x01000000u);
  EXPECT_EQ(Add(table, 2), 0x02000001u);
  ZOL_F_MIT_RemoveDataItem(table, 0x02000001);
  EXPECT_EQ(Add(table, 3), 0x03000001u);
  ZOL_F_MIT_RemoveDataItem(table, 0x02000001);

  EXPECT_EQ(*ZOL_F_MIT_QueryDataItemByDataId(table, 0x03000001), 3);
  for (const uint32_t id : {0u, 0x02000001u, 0x03000002u, 0xFFFFFFFFu}) {
    EXPECT_EQ(ZOL_F_MIT_QueryDataItemByDataId(table, id), nullptr) << id;
  }
}

TEST(IndexTable, SkipsGenerationZeroAndReusesSlotsAfterManyRemovals) {
  IndexTable<int> table;
  std::vector<uint32_t> ids;
  for (int i = 0; i < 300; ++i) ids.push_back(Add(table, i));
  EXPECT_EQ(ids[254], 0xFF0000FEu);
  EXPECT_EQ(ids[255], 0x010000FFu);

  uint32_t id = 0;
  int visited = 0;
  for (int* item = ZOL_F_MIT_QueryFirstDataItem(table, id); item;
       item = ZOL_F_MIT_QueryNextDataItem(table, id)) {
    ASSERT_EQ(*item, visited++);
    if (*item < 128) ZOL_F_MIT_RemoveDataItem(table, id);
  }
  EXPECT_EQ(visited, 300);
  EXPECT_EQ(Add(table, 0) & 0xFFFFFF, 300u);
  ZOL_F_MIT_RemoveDataItem(table, ids[128]);
  EXPECT_EQ(Add(table, 0) & 0xFFFFFF, 0u);
}

// Ids keep their layout, generation above slot, and take the next generation that no table holds
// for the slot; a slot that other tables hold under all 255 gives way to the next.
TEST(IndexTable, TablesThatShareGenerationsNeverHandOutAnIdThatAnotherHolds) {
  IndexTableGenerations shared(0xFD);
  std::vector<std::unique_ptr<IndexTable<int>>> tables;
  const auto add_table = [&] {
    tables.push_back(std::make_unique<IndexTable<int>>());
    tables.back()->generations = &shared;
    return Add(*tables.back(), 0);
  };
  EXPECT_EQ(add_table(), 0xFE000000u);
  EXPECT_EQ(add_table(), 0xFF000000u);
  EXPECT_EQ(add_table(), 0x01000000u);  // never generation 0
  tables.erase(tables.begin() + 1);     // 0xFF000000 is free again
  for (uint32_t generation = 2; generation <= 0xFD; ++generation) {
    ASSERT_EQ(add_table(), generation << 24);
  }
  EXPECT_EQ(add_table(), 0xFF000000u);
  EXPECT_EQ(add_table(), 0x01000001u);  // every generation of slot 0 is held
  ZOL_F_MIT_RemoveDataItem(*tables.front(), 0xFE000000);
  EXPECT_EQ(add_table(), 0xFE000000u);
}

bool Post(ToolsQueue& queue, uint32_t id) {
  RbUdpEvent event;
  event.connection_id = id;
  return queue.free_slots->TryAcquire() && ZOL_F_TOOLS_QUEUE_PutData(queue, event);
}

TEST(ToolsQueue, RefusesTheItemBeyondItsCapacityUntilOneIsTaken) {
  std::unique_ptr<ToolsQueue> queue;
  ASSERT_EQ(ZOL_F_TOOLS_QUEUE_InitQueue(queue), 1);
  RbUdpEvent event;
  EXPECT_EQ(ZOL_F_TOOLS_QUEUE_GetData(*queue, event), 0);
  EXPECT_EQ(ZOL_F_TOOLS_QUEUE_Reset(*queue), 1);

  for (uint32_t id = 0; id < 100000; ++id) ASSERT_TRUE(Post(*queue, id));
  EXPECT_FALSE(Post(*queue, 0));
  EXPECT_TRUE(queue->not_empty->Check() && !queue->not_full->Check());
  ZOL_F_TOOLS_QUEUE_Reset(*queue);
  queue->drop_oldest_limit = 10;
  EXPECT_TRUE(Post(*queue, 0));
  ASSERT_EQ(ZOL_F_TOOLS_QUEUE_GetData(*queue, event), 1);
  EXPECT_EQ(event.connection_id, 2u);
}

TEST(ToolsQueue, KeepsOrderBetweenThreads) {
  constexpr uint32_t kCount = 20000;
  std::unique_ptr<ToolsQueue> queue;
  ASSERT_EQ(ZOL_F_TOOLS_QUEUE_InitQueue(queue), 1);
  std::thread producer([&] {
    for (uint32_t id = 0; id < kCount; ++id) Post(*queue, id);
  });
  uint32_t in_order = 0;
  for (uint32_t taken = 0; taken < kCount;) {
    RbUdpEvent event;
    if (ZOL_F_TOOLS_QUEUE_GetData(*queue, event)) in_order += event.connection_id == taken++;
  }
  producer.join();
  EXPECT_EQ(in_order, kCount);
  EXPECT_FALSE(queue->not_empty->Check());
}

TEST(SocketSlots, TeardownClosesOnlyTheSocketsInUse) {
  const auto sockets = platform::OpenSocketPair().value();
  SocketSlotContext context;
  InitSocketSlotContext(context);
  context.slots[0].socket = sockets[0];
  context.slots[59] = {true, sockets[1], Bytes(4), Bytes(4)};
  DestroySocketSlotContext(context);
  EXPECT_NE(fcntl(sockets[0], F_GETFD), -1);
  EXPECT_EQ(fcntl(sockets[1], F_GETFD), -1);
  platform::CloseSocket(sockets[0]);
}

}  // namespace
}  // namespace zolcloud
