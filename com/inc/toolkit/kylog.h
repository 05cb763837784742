#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/export.h"

// The one log path. Any thread may log. Each call that logs returns the length of what was output,
// time stamp included, or 0 when the text was null or empty or the masks dropped it, or there was
// no memory for it.
namespace zolbase {

// The bits of the print mask; all are set at first.
inline constexpr uint32_t kPrintTimeStamp = 1;  // also ends the line and indents its continuations
inline constexpr uint32_t kPrintConsole = 2;    // standard output and the debugger
inline constexpr uint32_t kPrintLogObject = 4;  // the files and streams of kydebug.h

// Logs "[tag] " and the message at level 0.
ZOL_API int32_t KYLogPrintf(const char* tag, const char* format, ...) ZOL_PRINTF(2, 3);

// Two names of one operation: logs at level 0.
ZOL_API int32_t KYPrintf(const char* format, ...) ZOL_PRINTF(1, 2);
ZOL_API int32_t KYDBGPrintf(const char* format, ...) ZOL_PRINTF(1, 2);

// A level is taken modulo 32, and a negative one counts as 0.
ZOL_API int32_t KYDBG_Printf(int32_t level, const char* format, ...) ZOL_PRINTF(2, 3);
ZOL_API int32_t KYDBG_Output(int32_t level, const char* text, size_t length);

// Logs a ready text at level 0. The flag has no effect.
ZOL_API int32_t KYDBGOutput(const char* text, size_t length, int32_t flag = 0);

// Replace the bits that `mask` selects with those of `value`, and return the new mask. Bit n of the
// level mask enables level n; levels 0 and 1 are enabled at first.
ZOL_API uint32_t KYDBG_EnablePrint(uint32_t value, uint32_t mask);
ZOL_API uint32_t KYDBG_SetLevelMask(uint32_t value, uint32_t mask);

// Has no effect, and returns 0.
ZOL_API int32_t KYDBGEnablePrintf(uint32_t word);

// Logs the trace line, by which the toolkit reports a state that should not occur:
// KYTrace("kytime", "zolbase::CKYTime::Compare", __LINE__).
ZOL_API void KYTrace(const char* source, const char* function, int line);

}  // namespace zolbase
