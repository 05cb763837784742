#pragma once

#include <string_view>

namespace platform {

// Write the text at once and in one piece, after whatever the host has printed so far. When the
// stream is closed or its reader has gone, the text is dropped and no signal is raised. errno is
// left as it was. Any thread.
void WriteStandardOutput(std::string_view text);
void WriteStandardError(std::string_view text);

// Hands the text to an attached debugger, on systems that have such a channel.
void WriteDebuggerOutput(std::string_view text);

}  // namespace platform
