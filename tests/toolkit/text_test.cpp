#include "toolkit/text.h"

#include <gmock/gmock.h>

#include <cstdint>
#include <optional>

namespace zolbase {
namespace {

TEST(LeadingNumber, ReadsAsStrtolDoesAndGivesTheNearestBoundForANumberThatDoesNotFit) {
  const struct {
    const char* text;
    std::optional<int32_t> number;
  } cases[] = {
      {"42", 42},
      {" \t\n-7s", -7},
      {"+3600/x", 3600},
      {"007", 7},
      {"-0", 0},
      {"2147483647", INT32_MAX},
      {"2147483648", INT32_MAX},
      {"4294967296", INT32_MAX},
      {"99999999999999999999999", INT32_MAX},
      {"-2147483648", INT32_MIN},
      {"-2147483649", INT32_MIN},
      {"-99999999999999999999999", INT32_MIN},
      {"", std::nullopt},
      {"x1", std::nullopt},
      {"-", std::nullopt},
      {"+-1", std::nullopt},
      {"- 1", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(LeadingNumber<int32_t>(c.text), c.number) << c.text;
}

TEST(LeadingNumber, TakesNoMinusForAnUnsignedTypeAndAPrefixForHexadecimal) {
  EXPECT_EQ(LeadingNumber<uint16_t>("65535"), 65535);
  EXPECT_EQ(LeadingNumber<uint16_t>("65536"), 65535);
  EXPECT_EQ(LeadingNumber<uint16_t>("-1"), std::nullopt);
  EXPECT_EQ(LeadingNumber<uint32_t>("0x1fz", 16), 0x1fu);
  EXPECT_EQ(LeadingNumber<uint32_t>("FFFFFFFFF", 16), UINT32_MAX);
  EXPECT_EQ(LeadingNumber<uint32_t>("0x", 16), std::nullopt);
}

}  // namespace
}  // namespace zolbase
