#include "toolkit/kysocketaddress.h"

#include <gmock/gmock.h>

#include <memory>
#include <string>

#include "platform/lookup.h"
#include "toolkit/kysocketmsg.h"

namespace zolcloud {
namespace {

std::string Text(const CKYSocketAddress& address, bool with_port = true) {
  zolbase::CKYString text;
  address.ToString(text, with_port);
  return std::string(text.View());
}

TEST(CKYSocketAddress, ConvertsToAndFromText) {
  const struct {
    const char* host;
    int length;
    const char* with_port;
  } cases[] = {
      {"192.168.1.10", 16, "192.168.1.10:443"},
      {"fe80::1", 28, "[fe80::1]:443"},
      {"fe80::1%lo", 28, "[fe80::1%lo]:443"},
      {"[::1]", 28, "[::1]:443"},
      {"[::1]:80", 28, "[::1]:443"},
      {"[::1", 28, "[::1]:443"},
      {"[]", 0, ""},
      {"", 0, ""},
      {nullptr, 0, ""},
  };
  for (const auto& [host, length, with_port] : cases) {
    SCOPED_TRACE(host ? host : "null");
    CKYSocketAddress address;
    EXPECT_EQ(address.FromString(host), length ? 0 : -1);
    EXPECT_EQ(address.GetLength(), length);
    EXPECT_EQ(address.GetPort(), 0);
    EXPECT_EQ(address.SetPort(443), length ? 0 : -1);
    EXPECT_EQ(Text(address), with_port);
  }
  EXPECT_THAT(Text(CKYSocketAddress("localhost"), false), testing::AnyOf("127.0.0.1", "::1"));

  zolbase::CKYString line("at ");
  CKYSocketAddress("10.0.0.1").ToString(line, false);
  EXPECT_EQ(line.View(), "at 10.0.0.1");
}

TEST(CKYSocketAddress, ComparesHostsButNotPorts) {
  CKYSocketAddress address("10.0.0.1");
  CKYSocketAddress copy = address;
  copy.SetPort(81);
  EXPECT_EQ(address.GetPort(), 0);
  EXPECT_TRUE(address == copy);
  EXPECT_TRUE(address == copy.GetAddress());
  EXPECT_FALSE(address == "10.0.0.2");
  EXPECT_FALSE(address == "::ffff:10.0.0.1");
  EXPECT_TRUE(CKYSocketAddress("::1") == "[::1]");
  EXPECT_FALSE(CKYSocketAddress("::1") == "::2");
  address.Clear();
  copy = address;
  EXPECT_FALSE(address == copy);
}

TEST(CKYSocketAddress, CopesWithOddRawAddresses) {
  CKYSocketAddress address("::1");
  address.SetPort(80);
  EXPECT_FALSE(address.Init(AF_UNIX));
  EXPECT_EQ(address.SetAddress(address.GetAddress(), 16), 0);  // its own bytes, cut short
  EXPECT_EQ(address.GetFamily(), AF_INET6);
  EXPECT_EQ(address.GetPort(), 0);
  EXPECT_EQ(address.SetAddress(address.GetAddress(), 15), -4);
  EXPECT_EQ(address.GetAddress(), nullptr);

  const sockaddr other{AF_UNIX, {}};
  EXPECT_FALSE(CKYSocketAddress(&other).IsValid());
  address.Init(AF_INET);
  EXPECT_EQ(address.SetSocketName(platform::kInvalidSocket), -1);
  EXPECT_FALSE(address.IsValid());
}

TEST(CKYSocketAddress, FindsLocalAddressesByInterface) {
  const auto interfaces = *platform::InterfaceAddresses(AF_INET);
  std::vector<std::string> outward;
  for (const auto& local : interfaces) {
    if (!local.loopback) outward.push_back(local.address.Host());
  }
  CKYSocketAddress address;
  EXPECT_EQ(address.BindEthnet("lo", AF_INET), 0);
  EXPECT_EQ(Text(address, false), "127.0.0.1");
  EXPECT_EQ(address.BindEthnet(nullptr, AF_INET), 0);
  EXPECT_EQ(Text(address, false), outward.empty() ? "127.0.0.1" : outward.front());
  EXPECT_EQ(address.BindEthnet("no such interface", AF_INET), -1);
  EXPECT_EQ(address.BindEthnet("lo", AF_UNIX), -10);

  zolbase::CKYListOBJ list;
  ASSERT_EQ(CKYSocketAddress::ETHListQuery(&list, AF_INET), static_cast<int>(outward.size()));
  for (size_t i = 0; i < outward.size(); ++i) {
    EXPECT_EQ(Text(*static_cast<CKYSocketAddress*>(list[i]), false), outward[i]);
  }
  EXPECT_EQ(CKYSocketAddress::ETHListQuery(nullptr, AF_INET), -4);
  EXPECT_EQ(CKYSocketAddress::ETHListQuery(&list, AF_UNIX), -10);
}

TEST(CKYSocketMSG, KeepsAByteForTheTerminatorAndClonesDeeply) {
  CKYSocketMSG message;
  EXPECT_EQ(message.GetFreeSize(), -1);
  EXPECT_EQ(message.AddLength(0), -1);
  message.AllocBuffer(8);
  const int32_t room = message.GetFreeSize();
  std::fill_n(message.GetFreeBuffer(), room, 'x');
  EXPECT_EQ(message.AddLength(room + 1), -1);
  EXPECT_EQ(message.AddLength(-1), -1);
  EXPECT_EQ(message.AddLength(room), room);
  EXPECT_EQ(message.GetFreeBuffer(), nullptr);

  message.SetPeer("::1", 443);
  const std::unique_ptr<CKYSocketMSG> clone(message.Clone());
  message.Clone(CKYSocketMSG());
  EXPECT_TRUE(message.IsEmpty());
  EXPECT_EQ(clone->GetBuffer(), std::string(room, 'x'));
  testing::internal::CaptureStdout();
  clone->Dump();
  EXPECT_THAT(testing::internal::GetCapturedStdout(),
              testing::EndsWith("CKYSocketMSG: Local = 0.0.0.0:0 Remote = [::1]:443\n"));
}

}  // namespace
}  // namespace zolcloud
