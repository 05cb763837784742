/*
 * Runs ApplyKcpParam on a connection that writes down each setter call as text, so a missing,
 * extra or reordered setting shows up as a different string.
 */
#include "udp/kcp_tuning.h"

#include <gtest/gtest.h>

#include <optional>
#include <sstream>

#include "udp/kcp_conn.h"

namespace zolcloud {
namespace {

// Writes down the settings that it is given.
struct TunedConn : kcp::KcpConn {
  void SetWndSize(int send, int receive) override { calls << "wnd " << send << " " << receive; }
  void SetNoDelay(int nodelay, int interval, int resend, int nc) override {
    calls << ", nodelay " << nodelay << " " << interval << " " << resend << " " << nc;
  }
  void SetMinRto(uint32_t millis) override { calls << ", rto " << millis; }
  void SetFastResend(uint32_t count) override { calls << ", resend " << count; }
  int SetMtu(int mtu) override {
    calls << ", mtu " << mtu;
    return 0;
  }

  std::ostringstream calls;
};

TEST(KcpTuning, AppliesEachModeAndReplacesUnusableValues) {
  // Mode 2 takes the nodelay values as given, while modes 0 and 1 bring their own. An MTU of 50 or
  // 1444 is passed on, 49 or 1445 is left out, and a window of 1 << 30 becomes 128. In mode 2 an
  // rto or resend count of 0 is left out as well.
  const struct {
    std::optional<KcpParam> param;
    const char* calls;
  } cases[] = {
      {std::nullopt, "wnd 128 128, nodelay 0 10 0 1"},
      {KcpParam{0, 64, 2048, 1, 20, 3, 0, 50, 4, 1444}, "wnd 64 2048, nodelay 0 10 0 1, mtu 1444"},
      {KcpParam{7, 64, -1}, "wnd 128 128, nodelay 0 10 0 1"},
      {KcpParam{1, -1, 256}, "wnd 128 128, nodelay 2 10 2 1, rto 10, resend 1"},
      {KcpParam{2, 64, 256, 1, 20, 3, 0, 50, 4, 50},
       "wnd 64 256, nodelay 1 20 3 0, rto 50, resend 4, mtu 50"},
      {KcpParam{2, -1, 0, -1, -1, -1, -1, 0, -1, -1}, "wnd -1 0, nodelay -1 -1 -1 -1"},
      {KcpParam{2, 1, 1 << 30, 0, 10, 0, 1, 0, 0, 1445}, "wnd 128 128, nodelay 0 10 0 1"},
      {KcpParam{0, 1 << 30, 256, 0, 10, 0, 1, 0, 0, 49}, "wnd 128 256, nodelay 0 10 0 1"},
  };
  for (const auto& [param, calls] : cases) {
    TunedConn conn;
    // Null, for no settings at all, must give the defaults.
    ApplyKcpParam(param ? &*param : nullptr, conn);
    EXPECT_EQ(conn.calls.str(), calls);
  }
}

}  // namespace
}  // namespace zolcloud
