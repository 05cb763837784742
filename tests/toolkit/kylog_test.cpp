/*
 * Tests how log lines are stamped, aligned, filtered and kept whole across threads. The first test
 * captures the output itself because it needs the stamp, while the others go through CapturedLog
 * and compare bare text.
 */
#include "toolkit/kylog.h"

#include <gmock/gmock.h>

#include <sstream>
#include <string>

#include "captured_log.h"
#include "on_threads.h"

namespace zolbase {
namespace {

TEST(KYLog, StampsTheLineAndAlignsItsContinuations) {
  // The stamp takes 14 characters and a space, so continuation lines start 15 columns in.
  const std::string indent(15, ' ');
  const struct {
    std::string text, printed;
  } cases[] = {{"abc", "abc\n"},
               {"abc\r\n", "abc\r\n"},
               {"a\nb", "a\n" + indent + "b\n"},
               {"a\n\rb\r", "a\n\r" + indent + "b\r"},
               {"a\n\n", "a\n" + indent + "\n"}};
  for (const auto& [text, printed] : cases) {
    testing::internal::CaptureStdout();
    // The text goes on past the given size, so beyond would show up if the length were ignored. A
    // missing line end is added, while an existing one is kept as it is.
    const size_t length = KYDBG_Output(0, (text + "beyond").c_str(), text.size());
    const std::string line = testing::internal::GetCapturedStdout();
    EXPECT_THAT(line.substr(0, 15),
                testing::MatchesRegex(R"(\[[0-2][0-9]:[0-5][0-9]:[0-6][0-9]\.[0-9]{3}\] )"));
    EXPECT_EQ(line.substr(15), printed);
    EXPECT_EQ(length, line.size());
  }
}

TEST(KYLog, TagsAndValuesAreDataAndMayBeLong) {
  // The format characters sit in the tag and in an argument, so they must come out literally.
  const std::string value = "%s%n" + std::string(100000, 'x');
  EXPECT_EQ(CapturedLog([&] { KYLogPrintf("T%d", "%s=%d", value.c_str(), 7); }),
            "[T%d] " + value + "=7");
}

TEST(KYLog, TheMasksDecideWhatIsPrinted) {
  const auto levels_printed = [] {
    return CapturedLog([] {
      for (const int level : {-1, 0, 1, 2, 33, 34}) KYDBG_Printf(level, "%d ", level);
    });
  };
  EXPECT_EQ(levels_printed(), "-1 0 1 33 ");
  // The second argument selects the bits to change. Levels 0 and 1 were on, so 0b0011 keeps bit 1,
  // loses bit 0 and gains bit 2, giving 0b0110. Levels 33 and 34 follow bits 1 and 2.
  EXPECT_EQ(KYDBG_SetLevelMask(0b1100, 0b0101), 0b0110u);
  EXPECT_EQ(levels_printed(), "1 2 33 34 ");
  EXPECT_EQ(KYDBG_EnablePrint(0, kPrintConsole), 5u);
  EXPECT_EQ(levels_printed(), "");
  // With the console off the line is still formatted: 15 for the stamp, the x and an added line
  // end.
  EXPECT_EQ(KYDBG_Output(1, "x", 1), 17);
  EXPECT_EQ(KYDBG_EnablePrint(0, 6), 1u);
  EXPECT_EQ(KYDBG_Output(1, "x", 1), 0);
}

TEST(KYLog, LinesFromSeveralThreadsStayWhole) {
  std::istringstream output(CapturedLog([] {
    OnThreads(4, [](int thread) {
      const std::string line(10000, static_cast<char>('a' + thread));
      for (int i = 0; i < 50; ++i) KYPrintf("%s\n", line.c_str());
    });
  }));
  int lines = 0;
  for (std::string line; std::getline(output, line); ++lines) {
    // Each thread writes a single letter, so a mixed line would differ from its own first
    // character.
    ASSERT_TRUE(line == std::string(10000, line[0])) << "line " << lines;
  }
  EXPECT_EQ(lines, 200);
}

}  // namespace
}  // namespace zolbase
