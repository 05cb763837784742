#include "netcom/session_table.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

namespace zolcloud {
namespace {

TEST(SessionTable, KeepsALongLivedSessionWhenTheCountComesRound) {
  PortIdCounter ids;
  SessionTable<uint32_t> table(PortKind::kTcpSession, &ids);
  const auto add = [&] {
    return *table.Add([](uint32_t port_id) { return boost::make_shared<uint32_t>(port_id); });
  };
  EXPECT_EQ(add(), 0x04000001u);
  for (uint32_t count = 2; count < 0xFFFFFF; ++count) ids.Next(PortKind::kTcpListen);
  EXPECT_EQ(add(), 0x04FFFFFFu);
  EXPECT_EQ(add(), 0x04000000u);
  EXPECT_EQ(add(), 0x04000002u);
}

}  // namespace
}  // namespace zolcloud
