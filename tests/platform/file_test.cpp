#include "platform/file.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <filesystem>

#include "support/temp_dir.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

ptrdiff_t FilesIn(const support::TempDir& dir) {
  return std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator());
}

TEST(ReplaceFileDurably, CreatesAFileAndReplacesItThroughALinkKeepingItsMode) {
  const support::TempDir dir;
  const std::string file = dir.Path("ca.pem");
  ASSERT_TRUE(ReplaceFileDurably(file, "a long first content"));
  const auto mode = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read;
  fs::permissions(file, mode);
  fs::create_symlink("ca.pem", dir.Path("link"));

  const std::string binary("a\0\r\n", 4);
  ASSERT_TRUE(ReplaceFileDurably(dir.Path("link"), binary));

  EXPECT_EQ(support::ReadFile(file), binary);
  EXPECT_EQ(fs::status(file).permissions(), mode);
  EXPECT_TRUE(fs::is_symlink(dir.Path("link")));
  EXPECT_EQ(FilesIn(dir), 2);
}

TEST(ReplaceFileDurably, AFailureKeepsTheOldFileAndLeavesNothingBehind) {
  const support::TempDir dir;
  const std::string file = dir.Write("ca.pem", "old");
  EXPECT_FALSE(ReplaceFileDurably("", "new"));
  EXPECT_FALSE(ReplaceFileDurably(dir.path(), "new"));
  EXPECT_FALSE(ReplaceFileDurably(dir.Path("no/such/folder"), "new"));

  // A size limit plays the disk that fills up in the middle of the write.
  rlimit before{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
  const rlimit small{4, before.rlim_max};
  std::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const bool replaced = ReplaceFileDurably(file, "more than four bytes");
  setrlimit(RLIMIT_FSIZE, &before);

  EXPECT_FALSE(replaced);
  EXPECT_EQ(support::ReadFile(file), "old");
  EXPECT_EQ(FilesIn(dir), 1);
}

}  // namespace
}  // namespace platform
