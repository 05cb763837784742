#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "toolkit/kybase64.h"
#include "toolkit/kylog.h"
#include "toolkit/kystring.h"
#include "toolkit/kyxml.h"

namespace zolbase {
namespace {

constexpr size_t kMiB = 1 << 20;

// Leaves the process a few MiB more than it has, and a text that is far larger.
class OutOfMemory : public testing::Test {
 protected:
  void SetUp() override {
    getrlimit(RLIMIT_AS, &before_);
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer ends the process when an allocation fails";
#endif
    large_.assign(64 * kMiB, 'A');
    size_t pages = 0;
    ASSERT_TRUE(std::ifstream("/proc/self/statm") >> pages);
    const rlimit tight{pages * getpagesize() + 8 * kMiB, before_.rlim_max};
    ASSERT_EQ(setrlimit(RLIMIT_AS, &tight), 0);
  }
  void TearDown() override { setrlimit(RLIMIT_AS, &before_); }

  rlimit before_{};
  std::string large_;
};

TEST_F(OutOfMemory, IsAResultAndNeverAnException) {
  CKYString text("keep");
  EXPECT_EQ(text.Append("%s", large_.c_str()), -1);
  EXPECT_EQ(CKYString::BASE64Encode(text, large_.data(), large_.size()), -1);
  EXPECT_EQ(CKYString::BASE64Decode(text, large_.c_str()), -1);
  EXPECT_EQ(text.Replace("e", large_.c_str()).View(), "keep");

  EXPECT_EQ(KYLogPrintf("TAG", "%s", large_.c_str()), 0);
  EXPECT_EQ(KYDBG_Output(0, large_.data(), large_.size()), 0);
  EXPECT_EQ(CKYXmlNode().Load("/dev/zero"), -6);

  char byte = 0;
  EXPECT_EQ(KYBASE64DecodeExt2(&byte, 1, large_.c_str()), -1);
  // Decoding into the caller's buffer needs no memory.
  EXPECT_EQ(Base64DecodeBinary(large_.data(), large_.c_str()), static_cast<int32_t>(48 * kMiB));
}

}  // namespace
}  // namespace zolbase
