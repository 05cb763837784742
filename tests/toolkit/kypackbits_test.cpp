/*
 * Tests PackBits compression through exact encodings, round trips and damaged input. Pack
 * compresses into a buffer of the greatest size allowed and trims it to the length returned.
 */
#include "toolkit/kypackbits.h"

#include <gtest/gtest.h>

#include "support/bytes.h"
#include "toolkit/bytes.h"

namespace zolbase {
namespace {

using support::Hex;
using zolcloud::Bytes;

Bytes Pack(const Bytes& row) {
  // The worst case adds one header byte per 128 bytes begun: 130 bytes need 130 + 257 / 128 = 132.
  Bytes packed(row.size() + (row.size() + 127) / 128);
  packed.resize(KYPackbits(row.data(), packed.data(), row.size()));
  return packed;
}

TEST(PackBits, TakesARunFromThreeEqualBytes) {
  const struct {
    Bytes row, packed;
  } cases[] = {{Hex("07 07 07 07 07"), Hex("fc 07")},
               {Hex("01 02 03"), Hex("02 01 02 03")},
               {Hex("01 01 02 02 02 03 03"), Hex("01 01 01  fe 02  01 03 03")},
               {Bytes(130, 9), Hex("81 09  01 09 09")},
               {{}, {}}};
  // Header fc is -4 and repeats the next byte 1 + 4 = 5 times, while 02 copies the next three
  // bytes. A pair is not worth a run, so 01 01 is copied. Of 130 nines a run takes 128, its
  // maximum, and the last two are copied.
  for (const auto& c : cases) EXPECT_EQ(Pack(c.row), c.packed);
}

TEST(PackBits, RoundTripsWithinItsStatedBound) {
  for (uint32_t size = 1; size < 600; size += 7) {
    // Masking with 0x01 leaves only zeros and ones and so many runs, while 0xFF keeps the bytes
    // varied.
    for (const uint8_t variety : {0x01, 0xFF}) {
      Bytes row = support::SeededBytes(size, size);
      for (uint8_t& byte : row) byte &= variety;
      const Bytes packed = Pack(row);
      Bytes unpacked(size);
      EXPECT_EQ(KYUnpackbits(packed.data(), packed.size(), unpacked.data(), size), size);
      EXPECT_EQ(unpacked, row);
    }
  }
}

TEST(PackBits, ReportsDamagedDataAndStaysInsideTheRow) {
  const std::string too_little = "not enough RLE data for row\n";
  const struct {
    const char *packed, *row;
    uint32_t produced;
    std::string message;
  } cases[] = {
      {"80 fe 07", "07 07 07", 3, ""},
      {"fc 07", "07 07 07", 0, "unpacked RLE data would overflow row (run)\n" + too_little},
      {"00 09 02 01 02 03", "09 01 02", 1,
       "unpacked RLE data would overflow row (copy)\n" + too_little},
      {"00 09 01 05", "09 00 00", 1, too_little}};
  // Header 80 does nothing and is skipped. A run or copy that is too long fills the row to its end
  // but adds nothing to the count returned, so 1 remains from the first copy. A copy whose source
  // is cut short writes nothing.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.packed);
    const Bytes packed = Hex(c.packed);
    Bytes row(3);
    testing::internal::CaptureStdout();
    const uint32_t produced = KYUnpackbits(packed.data(), packed.size(), row.data(), row.size());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.message);
    EXPECT_EQ(produced, c.produced);
    EXPECT_EQ(row, Hex(c.row));
  }
}

}  // namespace
}  // namespace zolbase
