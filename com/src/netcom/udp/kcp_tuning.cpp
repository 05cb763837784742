#include "udp/kcp_tuning.h"

#include "rbudp/udp_datagram_head.h"
#include "toolkit/kylog.h"
#include "toolkit/log_tags.h"
#include "udp/kcp_core.h"
#include "udp/kcp_server.h"

namespace zolcloud {
namespace {

using zolbase::KYLogPrintf;

constexpr KcpParam kDefaults;
constexpr int32_t kMaxWindow = 8192;  // some 12 MiB of segments
constexpr int32_t kMaxMtu = kcp::KcpServer::kDatagramCapacity - UdpDatagramHead::kSize;

void LogValue(const char* label, int32_t value) {
  KYLogPrintf(kNetComTag, "[  %s]     %4d", label, value);
}

// Values below 1 are no fault: they ask for the transport's own.
int32_t Usable(const char* name, int32_t value, int32_t least, int32_t most, int32_t fallback) {
  if (value < 1 || (value >= least && value <= most)) return value;
  KYLogPrintf(kNetComTag, "KcpLinkClient::Init : %s %d is unusable, the default applies!", name,
              value);
  return fallback;
}

KcpParam Checked(KcpParam param) {
  param.sndwnd = Usable("sndwnd", param.sndwnd, 2, kMaxWindow, kDefaults.sndwnd);
  param.rcvwnd = Usable("rcvwnd", param.rcvwnd, 1, kMaxWindow, kDefaults.rcvwnd);
  param.mtu = Usable("mtu", param.mtu, kcp::KcpCore::kMinMtu, kMaxMtu, kDefaults.mtu);
  return param;
}

void ApplyWindows(const KcpParam& param, kcp::IKcpConn& conn) {
  const KcpParam& source = param.sndwnd >= 0 && param.rcvwnd >= 0 ? param : kDefaults;
  conn.SetWndSize(source.sndwnd, source.rcvwnd);
}

void ApplyNormal(const KcpParam& param, kcp::IKcpConn& conn) {
  ApplyWindows(param, conn);
  conn.SetNoDelay(/*nodelay=*/0, /*interval=*/10, /*resend=*/0, /*nc=*/1);
}

void ApplyFast(const KcpParam& param, kcp::IKcpConn& conn) {
  ApplyWindows(param, conn);
  conn.SetNoDelay(/*nodelay=*/2, /*interval=*/10, /*resend=*/2, /*nc=*/1);
  conn.SetMinRto(10);
  conn.SetFastResend(1);
}

void ApplyCustom(const KcpParam& param, kcp::IKcpConn& conn) {
  conn.SetWndSize(param.sndwnd, param.rcvwnd);
  conn.SetNoDelay(param.nodelay, param.interval, param.resend, param.nc);
  if (param.rto > 0) conn.SetMinRto(static_cast<uint32_t>(param.rto));
  if (param.fastresend > 0) conn.SetFastResend(static_cast<uint32_t>(param.fastresend));
}

}  // namespace

void ApplyKcpParam(const KcpParam* given, kcp::IKcpConn& conn) {
  if (!given) {
    KYLogPrintf(kNetComTag, "KcpLinkClient::Init : kcp param is normal 2!");
    ApplyNormal(kDefaults, conn);
    return;
  }

  const KcpParam param = Checked(*given);
  if (param.mode == KcpParam::kFast) {
    KYLogPrintf(kNetComTag, "KcpLinkClient::Init : kcp param is fast!");
    LogValue("mtu       ", param.mtu);
    ApplyFast(param, conn);
  } else if (param.mode == KcpParam::kCustom) {
    KYLogPrintf(kNetComTag, "KcpLinkClient::Init : kcp param is custom!");
    LogValue("sndwnd    ", param.sndwnd);
    LogValue("rcvwnd    ", param.rcvwnd);
    LogValue("nodelay   ", param.nodelay);
    LogValue("interval  ", param.interval);
    LogValue("resend    ", param.resend);
    LogValue("nc        ", param.nc);
    LogValue("rto       ", param.rto);
    LogValue("fastresend", param.fastresend);
    LogValue("mtu       ", param.mtu);
    ApplyCustom(param, conn);
  } else {
    KYLogPrintf(kNetComTag, "KcpLinkClient::Init : kcp param is normal 1!");
    LogValue("mtu       ", param.mtu);
    LogValue("send_wnd       ", param.sndwnd);
    LogValue("recv_wnd       ", param.rcvwnd);
    ApplyNormal(param, conn);
  }
  if (param.mtu > 0) conn.SetMtu(param.mtu);
}

}  // namespace zolcloud
