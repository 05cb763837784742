#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace platform {

// Creates or replaces a file so that a reader, even after a crash, finds either the old content
// or the new: the content is written beside the target, committed to the disk and renamed over
// it. An existing file's permissions are kept and obeyed, and a symbolic link is followed. On
// failure the target is as it was and nothing is left behind. Any thread.
[[nodiscard]] bool ReplaceFileDurably(const std::string& path, std::string_view content);

// A file's content; nothing, with the reason in `error`, when it cannot be read. Any thread.
std::optional<std::string> ReadWholeFile(const std::string& path, std::error_code* error = nullptr);

// Creates or truncates a text file that child processes do not inherit. Null on failure; the caller
// closes it with fclose.
std::FILE* CreateTextFile(const std::string& path);

}  // namespace platform
