#pragma once

#include <cstddef>

#include "toolkit/kymutex.h"

namespace zolbase {

// What the print bit kPrintLogObject leads to.
class LogSink {
 public:
  // On the logging thread, under the log lock. A zero follows the text.
  virtual void OnLine(const char* text, size_t length) = 0;

 protected:
  ~LogSink() = default;
};

CKYMutex& LogLock();

// Null for none. The caller holds the log lock.
void SetLogSink(LogSink* sink);

}  // namespace zolbase
