/*
 * Formats log text and delivers it to the console, the debugger and the registered LogSink. The
 * printf-like functions go through OutputV, which checks the level and formats; Output then adds
 * the tag, and Deliver adds the time stamp and writes to the targets in the print mask.
 * KYDBG_Output takes finished text and joins in at Output. The masks are atomics read without a
 * lock, while the sink is called under the log lock. The result is the length of the line as laid
 * out, or 0 when it was disabled or dropped.
 */
#include "toolkit/kylog.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <new>
#include <string>
#include <string_view>

#include "platform/calendar.h"
#include "platform/console.h"
#include "toolkit/format.h"
#include "toolkit/log_sink.h"

namespace zolbase {
namespace {

constexpr char kLineEnds[] = "\r\n";

std::atomic<uint32_t> g_print_mask{kPrintTimeStamp | kPrintConsole | kPrintLogObject};
// Levels 0 and 1 are on at the start.
std::atomic<uint32_t> g_level_mask{0b11};
std::atomic<LogSink*> g_sink{nullptr};  // changed, and called, under the log lock

uint32_t ReplaceBits(std::atomic<uint32_t>& word, uint32_t value, uint32_t mask) {
  uint32_t before = word;
  uint32_t after;
  // When another thread changes the word first, the exchange fails and reloads before, so that
  // thread's bits outside the mask survive. Value 0b100 with mask 0b110 turns 0b011 into 0b101.
  do {
    after = (before & ~mask) | (value & mask);
  } while (!word.compare_exchange_weak(before, after));
  return after;
}

bool IsEnabled(int32_t level) {
  // Negative levels count as 0 and levels repeat after 32, so level 33 tests bit 1. A print mask
  // with nothing but the time stamp names no target, which saves the formatting.
  return (g_level_mask >> std::max(level, 0) % 32 & 1) && (g_print_mask & ~kPrintTimeStamp);
}

std::string TimeStamp() {
  const int64_t now = platform::WallClockMillis();
  const std::tm local = platform::LocalCalendar(now / 1000);
  return Format("[%02d:%02d:%02d.%03d] ", local.tm_hour, local.tm_min, local.tm_sec,
                static_cast<int>(now % 1000));
}

// The first line's length with its end, which is CR, LF, CR LF or LF CR; npos when it has none.
size_t FirstLineLength(std::string_view text) {
  const size_t end = text.find_first_of(kLineEnds);
  if (end == text.npos) return end;
  // At the end of the text this is a single character, which matches neither pair. Two equal
  // characters are two line ends, so "a\n\nb" gives 2.
  const std::string_view pair = text.substr(end, 2);
  return end + (pair == "\r\n" || pair == "\n\r" ? 2 : 1);
}

std::string LayOut(std::string_view text) {
  std::string line = TimeStamp();
  // Further lines are indented by the stamp's width, normally 15 characters, to line up under the
  // first.
  const size_t indent = line.size();
  for (;;) {
    const size_t length = FirstLineLength(text);
    line += text.substr(0, length);
    // A last line without an end gets one. Text that does end in one returns below, before an
    // indent is added for a line that does not exist.
    if (length == text.npos) return line + '\n';
    text.remove_prefix(length);
    if (text.empty()) return line;
    line.append(indent, ' ');
  }
}

int32_t Deliver(std::string_view text) {
  // Read once, so that the whole line follows one mask even if another thread changes it.
  const uint32_t print_mask = g_print_mask;
  const std::string line = print_mask & kPrintTimeStamp ? LayOut(text) : std::string(text);
  if (print_mask & kPrintConsole) {
    platform::WriteStandardOutput(line);
    platform::WriteDebuggerOutput(line);
  }
  // The first look at g_sink spares the lock when there is no sink. It is read again under the
  // lock because it may have been withdrawn in between.
  if ((print_mask & kPrintLogObject) && g_sink) {
    CKYGuard guard(LogLock());
    if (LogSink* sink = g_sink) sink->OnLine(line.c_str(), line.size());
  }
  return static_cast<int32_t>(line.size());
}

// Destructors and failure paths log too, so a line for which there is no memory is just dropped.
int32_t Output(const char* tag, std::string_view text) {
  try {
    if (tag) return Deliver(std::string("[").append(tag).append("] ").append(text));
    // Empty text is dropped only without a tag; with one, the tag is still printed.
    return text.empty() ? 0 : Deliver(text);
  } catch (const std::bad_alloc&) {
    return 0;
  }
}

ZOL_PRINTF(3, 0)
int32_t OutputV(int32_t level, const char* tag, const char* format, va_list arguments) {
  if (!format || !IsEnabled(level)) return 0;
  const std::optional<std::string> text = FormatV(format, arguments);
  return text ? Output(tag, *text) : 0;
}

}  // namespace

CKYMutex& LogLock() {
  // Never destroyed, so destructors that run at exit can still log.
  static auto& lock = *new CKYMutex;
  return lock;
}

// A caller that holds the log lock knows that no other thread is inside OnLine, and may let go of
// the old sink afterwards.
void SetLogSink(LogSink* sink) { g_sink = sink; }

int32_t KYLogPrintf(const char* tag, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  // For Output a null tag means none at all, so it is replaced by an empty one, which prints as
  // "[] ".
  const int32_t length = OutputV(0, tag ? tag : "", format, arguments);
  va_end(arguments);
  return length;
}

int32_t KYPrintf(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  const int32_t length = OutputV(0, nullptr, format, arguments);
  va_end(arguments);
  return length;
}

int32_t KYDBGPrintf(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  const int32_t length = OutputV(0, nullptr, format, arguments);
  va_end(arguments);
  return length;
}

int32_t KYDBG_Printf(int32_t level, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  const int32_t length = OutputV(level, nullptr, format, arguments);
  va_end(arguments);
  return length;
}

int32_t KYDBG_Output(int32_t level, const char* text, size_t length) {
  // The text is taken by its length and needs no terminating zero.
  return text && IsEnabled(level) ? Output(nullptr, {text, length}) : 0;
}

int32_t KYDBGOutput(const char* text, size_t length, int32_t) {
  return KYDBG_Output(0, text, length);
}

uint32_t KYDBG_EnablePrint(uint32_t value, uint32_t mask) {
  return ReplaceBits(g_print_mask, value, mask);
}

uint32_t KYDBG_SetLevelMask(uint32_t value, uint32_t mask) {
  return ReplaceBits(g_level_mask, value, mask);
}

int32_t KYDBGEnablePrintf(uint32_t) { return 0; }

void KYTrace(const char* source, const char* function, int line) {
  KYPrintf("%s====>(Func = %s, line = %d)\n", source, function, line);
}

}  // namespace zolbase
