#include "netcom/mqtt/mqtt_codec.h"

#include <gtest/gtest.h>

#include "support/bytes.h"

namespace zolcloud {
namespace {

using support::Hex;

class MqttEncoder : public testing::Test {
 protected:
  // The bytes written since the last call.
  Bytes Written(size_t at_most = SIZE_MAX) {
    const ByteView bytes = out_->Readable().Sub(0, at_most);
    const Bytes copy(bytes.begin(), bytes.end());
    out_->Consume(out_->length());
    return copy;
  }

  const DataBufferPtr out_ = MakeCounted<CZOLDataBuffer>(4);
  MqttClientContext context_;
};

TEST_F(MqttEncoder, WritesConnectWithOnlyTheFieldsThatAreSet) {
  MqttClientInit(context_, nullptr, 0);
  MqttEncodeConnect(context_, "t", "m", out_.get());
  EXPECT_EQ(Written(), Hex("10 15 0006 4d5149736470 03 02 012c 0007 7a6f6c6d717474"));

  MqttClientInit(context_, "", 1);
  MqttEncodeConnect(context_, nullptr, "m", out_.get());
  EXPECT_EQ(Written(), Hex("10 0e 0006 4d5149736470 03 02 012c 0000"));

  MqttClientInit(context_, "c1", 1);
  context_.user_name = "u";
  context_.password = "p";
  context_.keepalive = 30;
  MqttEncodeConnect(context_, "t", nullptr, out_.get());
  EXPECT_EQ(Written(),
            Hex("10 1b 0006 4d5149736470 03 ce 001e 00026331 000174 0000 000175 000170"));
}

TEST_F(MqttEncoder, WritesRemainingLengthsInOneToFourBytes) {
  const std::pair<size_t, const char*> cases[] = {{127, "7f"},         {128, "8001"},
                                                  {16383, "ff7f"},     {16384, "808001"},
                                                  {2097151, "ffff7f"}, {2097152, "80808001"}};
  for (const auto& [remaining, digits] : cases) {
    const Bytes start = Hex(std::string("30") + digits + "0001 61 62");
    ASSERT_EQ(MqttEncodePublish("a", std::string(remaining - 3, 'b'), out_.get()), 0);
    EXPECT_EQ(MqttPacketLength(start), out_->length());
    EXPECT_EQ(Written(start.size()), start);
  }
}

TEST_F(MqttEncoder, NumbersSubscriptionsAndNeverUsesIdZero) {
  MqttEncodeSubscribe(context_, {"t"}, out_.get());
  MqttEncodeSubscribe(context_, {"a", "b"}, out_.get());
  EXPECT_EQ(Written(), Hex("82 06 0001 000174 00  82 0a 0002 000161 00 000162 00"));

  context_.packet_id = 65535;
  MqttEncodeSubscribe(context_, {"t"}, out_.get());
  MqttEncodeSubscribe(context_, {std::string(200, 't')}, out_.get());
  EXPECT_EQ(Written(16), Hex("82 06 ffff 000174 00  82 cd01 0001 00c8 74"));
  EXPECT_TRUE(context_.HasUsedPacketId(65535));
  EXPECT_FALSE(context_.HasUsedPacketId(0));
}

TEST_F(MqttEncoder, ReportsWhatItCouldNotWriteOrSend) {
  EXPECT_EQ(MqttEncodePublish(std::string(65536, 't'), "", out_.get()), -1);
  EXPECT_EQ(Written(), Bytes());
  context_.send = [](ByteView) { return 6; };
  EXPECT_EQ(MqttSendPublish(context_, "a", "b"), 1);
  EXPECT_EQ(MqttSendPublish(context_, "a", "bb"), -1);
}

TEST(MqttFraming, WaitsUntilTheLastLengthByteHasArrived) {
  for (const char* partial : {"", "30", "3080", "30808080"}) {
    EXPECT_EQ(MqttPacketLength(Hex(partial)), std::nullopt) << partial;
  }
  EXPECT_EQ(MqttPacketLength(Hex("30ffffff7f")), 5u + 268435455);
  EXPECT_EQ(MqttPacketLength(Hex("3080808080")), kMqttInvalidPacketLength);
}

TEST(MqttDecoder, ReadsTheFieldsOfEachPacket) {
  EXPECT_EQ(MqttDecodePacket(Hex("20 02 01 05")).value().return_code, 5);
  EXPECT_EQ(MqttDecodePacket(Hex("90 03 0102 00")).value().packet_id, 0x0102);
  for (const char* publish : {"31 05 0001 74 6869", "32 07 0001 74 0009 6869"}) {
    const Bytes bytes = Hex(publish);
    const MqttPacket packet = MqttDecodePacket(bytes).value();
    EXPECT_EQ(packet.type, MqttPacketType::kPublish);
    EXPECT_EQ(packet.topic.AsText(), "t");
    EXPECT_EQ(packet.payload.AsText(), "hi");
  }
}

TEST(MqttDecoder, RefusesFieldsThatRunPastTheEnd) {
  for (const char* bad : {"", "20 01 00", "90 01 00", "30 01 00", "30 03 0002 74",
                          "32 04 0001 74 00", "30 05 0001 74"}) {
    EXPECT_FALSE(MqttDecodePacket(Hex(bad))) << bad;
  }
}

}  // namespace
}  // namespace zolcloud
