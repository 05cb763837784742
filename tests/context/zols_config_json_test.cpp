/*
 * Checks how transport parameters are read from JSON and chosen for a device. A document is parsed
 * into the configuration, then the parameters for a device id are flattened into a list and
 * compared. Malformed documents and values of the wrong type leave the built-in values in place.
 */
#include "context/zols_config_json.h"

#include <gtest/gtest.h>

#include <vector>

namespace zolcloud {
namespace {

using Values = std::vector<int32_t>;

Values ValuesFor(const ZolsConfigJson& config, const std::string& device_id) {
  const auto [p, force_trans] = config.ForDevice(device_id);
  return {p.mode, p.sndwnd, p.rcvwnd,     p.nodelay, p.interval, p.resend,
          p.nc,   p.rto,    p.fastresend, p.mtu,     force_trans};
}

TEST(TransportConfig, ReadsTheDefaultsOfADocument) {
  const Values built_in = {0, 128, 128, 0, 10, 0, 1, 0, 0, 0, 0};
  const struct {
    const char* text;
    Values expected;
  } cases[] = {
      {R"({"p2p":{"forceTrans":1,"kcpParam":{"mode":"custom","sndwnd":64,"rcvwnd":65,"nodelay":3,
          "interval":4,"resend":5,"nc":6,"rto":7,"fastresend":8,"mtu":900}}})",
       {2, 64, 65, 3, 4, 5, 6, 7, 8, 900, 1}},
      {R"({"p2p":{"kcpParam":{"mode":"fast","sndwnd":64,"mtu":900}}})",
       {1, 128, 128, 0, 10, 0, 1, 0, 0, 900, 0}},
      {R"({"p2p":{"forceTrans":"1","devices":[1,[]],"kcpParam":{"mode":2,"mtu":1.5}}})", built_in},
      {R"({"p2p":{"devices":{},"kcpParam":[]}})", built_in},
      {R"({"p2p":7})", built_in},
      {R"([{"p2p":{"forceTrans":1}}])", built_in},
      {R"({"p2p":{"forceTrans":1})", built_in},
      {"", built_in},
  };
  for (const auto& c : cases) {
    ZolsConfigJson config;
    config.Parse(c.text);
    EXPECT_EQ(ValuesFor(config, "any"), c.expected) << c.text;
    EXPECT_TRUE(config.devices().empty());
  }
}

TEST(TransportConfig, OnlyTheMisspeltWordMeansNormalMode) {
  ZolsConfigJson config;
  config.Parse(R"({"p2p":{"kcpParam":{"mode":"fast"}}})");
  // An unrecognised word changes nothing, and a second Parse does not reset the mode, so kFast
  // remains from the first.
  config.Parse(R"({"p2p":{"kcpParam":{"mode":"normal"}}})");
  EXPECT_EQ(config.defaults().kcp_param.mode, KcpParam::kFast);
  config.Parse(R"({"p2p":{"kcpParam":{"mode":"nomal"}}})");
  EXPECT_EQ(config.defaults().kcp_param.mode, KcpParam::kNormal);
}

TEST(TransportConfig, TheFirstEntryOfADeviceHoldsOverTheDefaults) {
  ZolsConfigJson config;
  config.Parse(R"({"p2p":{"forceTrans":5,"kcpParam":{"mtu":500},"devices":[{"forceTrans":0},
      {"devId":"a","kcpParam":{"mode":"fast"}}, {"devId":"a","forceTrans":6}]}})");
  // The later entry with 6 is ignored. forceTrans is missing from the first entry and so comes
  // from the document's defaults, 5, but its kcpParam starts from the built-in values: mtu is 0
  // and not 500.
  EXPECT_EQ(ValuesFor(config, "a"), (Values{1, 128, 128, 0, 10, 0, 1, 0, 0, 0, 5}));
  // The entry without a devId is found under the empty id.
  EXPECT_EQ(config.ForDevice("").force_trans, 0);
  EXPECT_EQ(config.ForDevice("b").kcp_param.mtu, 500);
}

}  // namespace
}  // namespace zolcloud
