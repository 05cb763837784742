#include "support/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <future>
#include <sstream>
#include <stdexcept>

#include "support/wait.h"

namespace support {
namespace {

std::string FindProgram(const std::string& name) {
  if (name.find('/') != std::string::npos) return name;
  const char* path = std::getenv("PATH");
  std::istringstream folders(std::string(path ? path : "/usr/bin") + ":/usr/local/sbin:/usr/sbin");
  for (std::string folder; std::getline(folders, folder, ':');) {
    const std::string candidate = folder + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  throw std::runtime_error(name + " is not installed");
}

pid_t Spawn(char* const* argv, const char* output_path) {
  const pid_t owner = getpid();
  const pid_t pid = fork();
  if (pid != 0) return pid;

  // Other threads may have held locks at the fork: only system calls from here on.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  const int input = open("/dev/null", O_RDONLY | O_CLOEXEC);
  const int output = open(output_path, O_WRONLY | O_APPEND | O_CLOEXEC);
  if (getppid() == owner && dup2(input, STDIN_FILENO) >= 0 && dup2(output, STDOUT_FILENO) >= 0 &&
      dup2(output, STDERR_FILENO) >= 0) {
    execv(argv[0], argv);
  }
  _exit(127);
}

}  // namespace

ChildProcess::ChildProcess(std::vector<std::string> command) {
  command.at(0) = FindProgram(command.at(0));
  std::vector<char*> argv;
  for (std::string& word : command) argv.push_back(word.data());
  argv.push_back(nullptr);
  const std::string output_path = dir_.Write("output", "");

  // The death signal comes when the forking thread ends, so that thread has to outlive the child.
  std::promise<void> forked;
  std::future<void> ready = forked.get_future();
  parent_ = std::thread([&, forked = std::move(forked)]() mutable {
    pid_ = Spawn(argv.data(), output_path.c_str());
    forked.set_value();
    if (pid_ > 0) Reap();
  });
  ready.wait();
  if (pid_ < 0) {
    parent_.join();
    throw std::runtime_error("cannot start " + command[0]);
  }
}

ChildProcess::~ChildProcess() {
  Signal(SIGKILL);
  parent_.join();
}

void ChildProcess::Reap() {
  siginfo_t end{};
  while (waitid(P_PID, pid_, &end, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
  }
  const std::lock_guard lock(mutex_);
  waitpid(pid_, nullptr, 0);
  exit_code_ = end.si_code == CLD_EXITED ? end.si_status : 128 + end.si_status;
}

bool ChildProcess::Running() const {
  const std::lock_guard lock(mutex_);
  return !exit_code_;
}

void ChildProcess::Signal(int number) {
  const std::lock_guard lock(mutex_);
  if (!exit_code_) kill(pid_, number);
}

std::optional<int> ChildProcess::Wait() {
  if (!WaitUntil([this] { return !Running(); })) return std::nullopt;
  return exit_code_;
}

std::string ChildProcess::Output() const { return ReadFile(dir_.Path("output")); }

}  // namespace support
