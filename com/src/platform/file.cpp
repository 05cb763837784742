#include "platform/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <new>

#include "platform/descriptor.h"
#include "platform/random.h"

namespace platform {
namespace {

// False, with the reason in errno, when it cannot read to the end.
bool ReadAll(int fd, std::string& content) {
  char block[4096];
  try {
    while (const ssize_t count = read(fd, block, sizeof block)) {
      if (count > 0) content.append(block, static_cast<size_t>(count));
      if (count < 0 && errno != EINTR) return false;
    }
  } catch (const std::bad_alloc&) {
    errno = ENOMEM;
    return false;
  }
  return true;
}

// Makes a rename survive a crash. Not every file system can, and the rename stands either way.
void CommitFolder(const std::filesystem::path& folder) {
  const int fd = open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

}  // namespace

bool ReplaceFileDurably(const std::string& path, std::string_view content) {
  std::error_code error;
  const std::filesystem::path target = std::filesystem::weakly_canonical(path, error);
  if (error || path.empty()) return false;

  struct stat old {};
  const bool exists = stat(target.c_str(), &old) == 0;
  if (exists && (!S_ISREG(old.st_mode) || access(target.c_str(), W_OK) != 0)) return false;

  const std::string draft = target.string() + ".tmp" + std::to_string(SecureRandom32());
  const int fd = open(draft.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, exists ? 0600 : 0666);
  if (fd < 0) return false;
  if (exists) fchmod(fd, old.st_mode & 0777);  // refused by file systems that have no modes

  const bool written = WriteAll(fd, content) && fsync(fd) == 0;
  if (close(fd) != 0 || !written || std::rename(draft.c_str(), target.c_str()) != 0) {
    unlink(draft.c_str());
    return false;
  }
  CommitFolder(target.parent_path());
  return true;
}

std::optional<std::string> ReadWholeFile(const std::string& path, std::error_code* error) {
  std::string content;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  const bool whole = fd >= 0 && ReadAll(fd, content);
  if (!whole && error) error->assign(errno, std::generic_category());
  if (fd >= 0) close(fd);
  if (!whole) return std::nullopt;
  return content;
}

std::FILE* CreateTextFile(const std::string& path) { return std::fopen(path.c_str(), "w+e"); }

}  // namespace platform
