// A text, as a signalling message and as a document of transport parameters.

#include "context/zols_config_json.h"
#include "harness.h"
#include "signalling/log_mask.h"
#include "signalling/resp_msg.h"
#include "udp/kcp_conn.h"
#include "udp/kcp_tuning.h"

namespace zolcloud {
namespace {

// Whatever parameters a device asks for, the conversation takes our data.
void CheckUsable(const KcpParam& param) {
  kcp::KcpConn conn;
  conn.Init(1, platform::kInvalidSocket);
  // The settings go on after Init and before the first Send, so the data below is sent under
  // whatever the input asked for.
  ApplyKcpParam(&param, conn);
  // No datagram is ever fed back, so the data stays unacknowledged through all the updates; even
  // then the connection must not report itself lost.
  conn.SetStateCallback([](int state) { FUZZ_CHECK(state != kcp::IKcpConn::kLost); });
  size_t sent = 0;
  conn.SetHeadCallback([&sent](uint8_t*, size_t size) { sent += size; });

  const BufferPtr buffer = Buffer::Create(0);
  buffer->Append(Bytes(2000));
  conn.Send(buffer);
  // The result is checked at each step, including the last, where time jumps from 5000 to 100'000
  // with resends long overdue.
  for (const uint32_t now : {0, 5000, 100'000}) FUZZ_CHECK(conn.Update(now) <= 5000);
  FUZZ_CHECK(sent > 0);
}

}  // namespace

void fuzz::Run(ByteView input) {
  RespMsgPacket packet;
  packet.ParseJson(input.AsText());
  if (packet.content) {
    const auto clone = packet.content->Clone();
    FUZZ_CHECK(!clone || clone->code == packet.content->code);
  }
  if (const auto answer = packet.TakeContent<RespMsgContentP2PConnect>()) {
    CheckUsable(answer->kcp_param);
  }

  const std::string masked = MaskSessionFlag(input.AsText());
  // Masking must settle in one pass: text that has been masked already comes out unchanged.
  FUZZ_CHECK(MaskSessionFlag(masked) == masked);

  ZolsConfigJson config;
  config.Parse(input.AsText());
  for (const auto& [id, params] : config.devices()) {
    FUZZ_CHECK(config.ForDevice(id).force_trans != TransportParams::kNotSet);
  }
}

}  // namespace zolcloud
