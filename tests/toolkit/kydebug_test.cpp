/*
 * Exercises the debug log from initialization to its last invalidation, with files and stream
 * callbacks as receivers. Tests open it through the fixture, log with KYPrintf, then detach the
 * receiver or invalidate the log before comparing what arrived. The log is shared by the whole
 * process and counts its initializations, so the fixture unwinds that count after each test.
 */
#include "toolkit/kydebug.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "on_threads.h"
#include "support/temp_dir.h"
#include "support/wait.h"
#include "toolkit/kylog.h"

namespace zolbase {
namespace {

using support::ReadFile;
using testing::ElementsAre;

struct Stream : CKYObject {
  // The length arrives as a pointer to a 64-bit integer. The line is stored before the action
  // runs, so an action can look at lines.back().
  int32_t OnLine(CKYObject*, uint32_t command, void* text, void* length) {
    EXPECT_EQ(command, 1000u);
    lines.emplace_back(static_cast<const char*>(text), *static_cast<uint64_t*>(length));
    if (action) action();
    return 0;
  }

  std::vector<std::string> lines;
  std::function<void()> action;
};

class KYDebug : public testing::Test {
 protected:
  KYDebug() { KYDBG_EnablePrint(0, kPrintTimeStamp | kPrintConsole); }
  // Invalidate returns the initializations still open, so this also cleans up after a test that
  // stopped early. It runs before the members go, while the stream and folder still exist.
  ~KYDebug() override {
    while (KYDBGInvalidate() > 0) continue;
  }

  void OpenLog() {
    ASSERT_EQ(KYDBGInitialize(), 1);
    ASSERT_EQ(KYDBGAttachFile(path_.c_str()), 0);
  }

  support::TempDir dir_;
  // Must follow dir_, whose folder the initializer writes to. The stale content shows that
  // attaching empties an existing file.
  const std::string path_ = dir_.Write("log.txt", "stale");
  Stream stream_;
};

TEST_F(KYDebug, LivesFromTheFirstInitializeToTheLastInvalidate) {
  // Invalidating a closed log leaves the count at 0, so the first Initialize in OpenLog still
  // returns 1.
  EXPECT_EQ(KYDBGInvalidate(), 0);
  EXPECT_EQ(KYDBGAttachFile(path_.c_str()), -7);
  EXPECT_EQ(KYDBGAttachStream(&stream_, &Stream::OnLine), -7);
  OpenLog();
  EXPECT_EQ(KYDBGInitialize(), 2);
  EXPECT_EQ(KYDBGInvalidate(), 1);
  KYPrintf("kept");
  EXPECT_EQ(KYDBGInvalidate(), 0);
  KYPrintf("too late");
  EXPECT_EQ(ReadFile(path_), "kept");
  EXPECT_EQ(KYDBGDetachFile(path_.c_str()), -7);
}

TEST_F(KYDebug, FilesAndStreamsGetTheLinesLoggedWhileAttached) {
  OpenLog();
  EXPECT_EQ(KYDBGAttachFile(""), -4);
  EXPECT_EQ(KYDBGAttachFile(dir_.Path("missing/log.txt").c_str()), -1);
  EXPECT_EQ(KYDBGDetachFile("unknown"), -11);
  KYPrintf("one ");
  // Logging does not wait for the file, so the text has to be polled for.
  EXPECT_TRUE(support::WaitUntil([&] { return ReadFile(path_) == "one "; }));

  // Attaching the same path again must neither empty the file nor double its lines, and one detach
  // is enough to end it.
  EXPECT_EQ(KYDBGAttachFile(path_.c_str()), 0);
  EXPECT_EQ(KYDBGAttachStream(&stream_, &Stream::OnLine), 0);
  KYPrintf("two ");
  // Swaps the receivers for the console, so the next line must reach neither file nor stream.
  KYDBG_EnablePrint(kPrintConsole, kPrintConsole | kPrintLogObject);
  KYPrintf("console only\n");
  KYDBG_EnablePrint(kPrintLogObject, kPrintConsole | kPrintLogObject);
  EXPECT_EQ(KYDBGDetachFile(path_.c_str()), 0);
  KYPrintf("three ");
  EXPECT_EQ(KYDBGDetachStream(&stream_, &Stream::OnLine), 0);
  KYPrintf("four ");

  EXPECT_EQ(ReadFile(path_), "one two ");
  EXPECT_THAT(stream_.lines, ElementsAre("two ", "three "));
}

TEST_F(KYDebug, LinesFromSeveralThreadsAllReachTheFileWholeAndInOrder) {
  constexpr int kLines = 2000;
  OpenLog();
  OnThreads(4, [](int thread) {
    for (int i = 0; i < kLines; ++i) KYPrintf("%d says %d\n", thread, i);
  });
  // Closing the log first ensures that the lines still queued are in the file when it is read.
  KYDBGInvalidate();

  std::vector<int> next(4);
  std::istringstream file(ReadFile(path_));
  for (std::string line; std::getline(file, line);) {
    // Threads 0 to 3 have one-digit numbers. Each thread's lines must count up from 0, while the
    // threads may interleave freely.
    const int thread = line.at(0) - '0';
    ASSERT_EQ(line, std::to_string(thread) + " says " + std::to_string(next.at(thread)++));
  }
  EXPECT_THAT(next, testing::Each(kLines));
}

TEST_F(KYDebug, AReceiverMayLogAndMayEndTheLog) {
  OpenLog();
  // A line logged from inside the callback goes to the file but not back to the stream. The stream
  // is served first, so echo precedes line in the file, and end never gets there because its own
  // callback has closed the log.
  stream_.action = [&] {
    KYPrintf("echo ");
    if (stream_.lines.back() == "end") KYDBGInvalidate();
  };
  KYDBGAttachStream(&stream_, &Stream::OnLine);
  for (const char* line : {"line ", "end", "too late"}) KYPrintf("%s", line);
  EXPECT_THAT(stream_.lines, ElementsAre("line ", "end"));
  EXPECT_EQ(ReadFile(path_), "echo line echo ");
}

TEST_F(KYDebug, AStalledFileLosesItsBacklogAndHoldsNobodyUp) {
  constexpr size_t kMiB = 1 << 20;
  const std::string pipe = dir_.Path("pipe");
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  KYDBGInitialize();
  ASSERT_EQ(KYDBGAttachFile(pipe.c_str()), 0);
  // Opening a FIFO for reading blocks until some writer has it open.
  const int reader = open(pipe.c_str(), O_RDONLY);

  KYPrintf("%s", std::string(2 * kMiB, 'a').c_str());
  char first = 0;
  ASSERT_EQ(read(reader, &first, 1), 1);  // the writer is now stuck in the rest
  KYPrintf("%s", std::string(kMiB, 'b').c_str());
  KYPrintf("c");

  std::string rest;
  // Closing runs on its own thread because the writer can finish only while this one drains the
  // pipe. The read loop ends when the writer closes its side.
  std::thread closer(KYDBGInvalidate);
  char block[4096];
  for (ssize_t size; (size = read(reader, block, sizeof block)) > 0;) rest.append(block, size);
  closer.join();
  close(reader);
  // The waiting b line is lost, while the line being written and the newest one survive. Comparing
  // inside EXPECT_TRUE keeps a failure from printing megabytes.
  EXPECT_TRUE(rest == std::string(2 * kMiB - 1, 'a') + "c") << rest.size();
}

}  // namespace
}  // namespace zolbase
