#pragma once

#include <cstdint>

#include "toolkit/kysignal.h"

// Log files and log streams: they get every line of kylog.h while the print bit kPrintLogObject is
// set. Any thread may call, and so may a stream receiver.
namespace zolbase {

// The log object lives from the first Initialize to the matching last Invalidate, which writes out
// and closes every file. Both return the new count. Without the object, the other calls give
// kWrongState.
ZOL_API int32_t KYDBGInitialize();
ZOL_API int32_t KYDBGInvalidate();

// Creates or truncates the file, which a background thread then writes. When that thread falls
// 1 MiB behind, the waiting lines are dropped. kOk, also when this path is attached already;
// kInvalidArgument for a null or empty path; kFailed when it cannot be opened.
ZOL_API int32_t KYDBGAttachFile(const char* path);
// Writes out and closes the file. kOk, kInvalidArgument for a null path, or kNotFound.
ZOL_API int32_t KYDBGDetachFile(const char* path);

// A receiver gets this command, the text (const char*) and its length (uint64_t*). It runs on the
// logging thread under the log's lock, so it must not wait for another thread that may log. A line
// that a receiver logs goes everywhere but to the receivers. The results are IKYSignal's.
inline constexpr uint32_t kLogLineCommand = 1000;
ZOL_API int32_t KYDBGAttachStream(CKYObject* object, KYReceiver receiver);
ZOL_API int32_t KYDBGDetachStream(CKYObject* object, KYReceiver receiver);

}  // namespace zolbase
