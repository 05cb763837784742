#include "platform/console.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <string>
#include <thread>

namespace platform {
namespace {

// Leads standard output into a pipe for as long as the action runs.
template <typename Action>
void WithOutputTo(int write_end, Action action) {
  std::fflush(stdout);
  const int saved = dup(STDOUT_FILENO);
  dup2(write_end, STDOUT_FILENO);
  close(write_end);
  action();
  dup2(saved, STDOUT_FILENO);
  close(saved);
}

TEST(Console, AGoneReaderRaisesNoSignalAndLeavesNoTrace) {
  std::signal(SIGPIPE, SIG_DFL);
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  close(ends[0]);
  int error = 0;
  WithOutputTo(ends[1], [&] {
    errno = EDOM;
    WriteStandardOutput("lost\n");
    error = errno;
  });
  EXPECT_EQ(error, EDOM);
  sigset_t blocked;
  pthread_sigmask(SIG_BLOCK, nullptr, &blocked);
  EXPECT_FALSE(sigismember(&blocked, SIGPIPE));
}

TEST(Console, ALongTextFollowsTheHostsOwnThroughANonBlockingPipe) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  fcntl(ends[1], F_SETFL, O_NONBLOCK);
  std::string received;
  std::thread reader([&] {
    char block[4096];
    for (ssize_t size; (size = read(ends[0], block, sizeof block)) > 0;)
      received.append(block, size);
  });
  const std::string text(300000, 'x');
  WithOutputTo(ends[1], [&] {
    std::printf("host ");
    WriteStandardOutput(text);
  });
  reader.join();
  close(ends[0]);
  EXPECT_TRUE(received == "host " + text) << received.size();
}

TEST(Console, WritesNothingIntoADescriptorOfOursThatTookTheStreamsNumber) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  WithOutputTo(ends[1], [] {
    fcntl(STDOUT_FILENO, F_SETFD, FD_CLOEXEC);
    WriteStandardOutput("stray");
  });
  char byte;
  EXPECT_EQ(read(ends[0], &byte, 1), 0);
  close(ends[0]);
}

}  // namespace
}  // namespace platform
