/*
 * Passes finished log lines on to attached receivers and log files. OnLine runs on the logging
 * thread under the log lock; it commits the line to the streams and appends it to each file's
 * memory, which a CKYThreadWorker polls and writes out. The first KYDBGInitialize creates the log
 * object and registers it as the log sink, and the KYDBGInvalidate that brings the count back to
 * zero closes it. In between, the attach and detach functions reach it through WithLogObject;
 * outside that time they return kWrongState.
 */
#include "toolkit/kydebug.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/file.h"
#include "toolkit/kystring.h"
#include "toolkit/kythreadworker.h"
#include "toolkit/log_sink.h"

namespace zolbase {
namespace {

constexpr size_t kMaxBacklog = 0x100000;
constexpr size_t kMaxKeptCapacity = 0x10000;

// One log file. Logging threads only append to memory; the writer's thread does the writing.
class IKYDebugFile : public CKYObject {
 public:
  IKYDebugFile(CKYThreadWorker& writer, std::string path, std::FILE* file)
      : writer_(writer), path_(std::move(path)), file_(file) {
    // The buffers and the mutex are built before this body runs, so OnPoll may start at once.
    writer_.Attach(this, &IKYDebugFile::OnPoll);
  }

  ~IKYDebugFile() override {
    // Detaching has to come first: the last WriteBacklog uses write_buffer_ and file_ without a
    // lock, so OnPoll must not run beside it.
    writer_.Detach(this, &IKYDebugFile::OnPoll);
    WriteBacklog();
    std::fclose(file_);
  }

  const std::string& path() const { return path_; }

  void Append(std::string_view line) {
    CKYGuard guard(mutex_);
    // A backlog of 1 MiB or more is dropped whole, which bounds the memory when writing falls
    // behind. The new line is still kept.
    if (fill_buffer_.size() >= kMaxBacklog) fill_buffer_.clear();
    fill_buffer_ += line;
  }

 private:
  int32_t OnPoll(CKYMessageT*, uint32_t, uint32_t& next_poll_ms) {
    // More lines may have come in during the write, so the next poll should follow without delay.
    if (WriteBacklog()) next_poll_ms = 0;
    return kOk;
  }

  // False when there was nothing to write.
  bool WriteBacklog() {
    {
      // The lock covers just the swap, so Append does not wait for the file. write_buffer_ is
      // empty at this point because each pass clears it, and so fill_buffer_ starts again from
      // nothing.
      CKYGuard guard(mutex_);
      if (fill_buffer_.empty()) return false;
      fill_buffer_.swap(write_buffer_);
    }
    std::fwrite(write_buffer_.data(), 1, write_buffer_.size(), file_);
    std::fflush(file_);
    write_buffer_.clear();
    // clear() keeps the capacity, so without this one burst of lines would hold its memory for
    // good.
    if (write_buffer_.capacity() > kMaxKeptCapacity) write_buffer_.shrink_to_fit();
    return true;
  }

  CKYThreadWorker& writer_;
  const std::string path_;
  std::FILE* const file_;
  CKYMutex mutex_;  // guards fill_buffer_; taken after the log lock
  std::string fill_buffer_;
  std::string write_buffer_;
};

// The log object. Everything in it runs under the log lock.
class IKYDebug final : public CKYObject,
                       public LogSink,
                       public std::enable_shared_from_this<IKYDebug> {
 public:
  IKYSignal& streams() { return streams_; }

  int32_t AttachFile(const char* path) {
    if (CKYString::IsEmpty(path)) return kInvalidArgument;
    // Paths are compared as plain text: two spellings of one path count as two files.
    if (FindFile(path) != files_.end()) return kOk;
    std::FILE* file = platform::CreateTextFile(path);
    if (!file) return kFailed;
    files_.push_back(std::make_unique<IKYDebugFile>(writer_, path, file));
    return kOk;
  }

  int32_t DetachFile(const char* path) {
    if (!path) return kInvalidArgument;
    const auto file = FindFile(path);
    if (file == files_.end()) return kNotFound;
    files_.erase(file);
    return kOk;
  }

  // Lets go of the host's files and receivers now, even if a line is still being delivered.
  void Close() {
    files_.clear();
    streams_.Clear();
  }

  void OnLine(const char* text, size_t length) override {
    const auto self = shared_from_this();  // a receiver may call KYDBGInvalidate
    // A receiver that logs comes back here while in_receiver_ is set. Its line goes to the files
    // but not to the receivers, which would otherwise call themselves without end.
    if (!in_receiver_) CommitToStreams(text, length);
    for (const auto& file : files_) file->Append({text, length});
  }

 private:
  using Files = std::vector<std::unique_ptr<IKYDebugFile>>;

  Files::iterator FindFile(const char* path) {
    return std::find_if(files_.begin(), files_.end(),
                        [path](const auto& file) { return file->path() == path; });
  }

  void CommitToStreams(const char* text, uint64_t length) {
    in_receiver_ = true;
    try {
      streams_.Commit(this, kLogLineCommand, const_cast<char*>(text), &length);
    } catch (...) {
      // The code that merely logged a line cannot be expected to handle a receiver's failure.
    }
    in_receiver_ = false;
  }

  IKYSignal streams_;
  bool in_receiver_ = false;
  // Declared before files_ and so destroyed after them: a file's destructor still detaches from
  // this worker.
  CKYThreadWorker writer_{0, "IKYDebugThread"};
  Files files_;
};

// Guarded by the log lock.
struct Facility {
  int32_t initialisations = 0;
  std::shared_ptr<IKYDebug> log;
};

Facility& TheFacility() {
  // Never deleted, so code that runs during static destruction can still use it.
  static auto& facility = *new Facility;
  return facility;
}

template <typename Operation>
int32_t WithLogObject(Operation operation) {
  CKYGuard guard(LogLock());
  const auto& log = TheFacility().log;
  return log ? operation(*log) : kWrongState;
}

}  // namespace

int32_t KYDBGInitialize() {
  CKYGuard guard(LogLock());
  auto& [initialisations, log] = TheFacility();
  if (!log) {
    log = std::make_shared<IKYDebug>();
    // The sink is a bare pointer. The reference in the Facility keeps the object alive until
    // KYDBGInvalidate has withdrawn it.
    SetLogSink(log.get());
  }
  return ++initialisations;
}

int32_t KYDBGInvalidate() {
  CKYGuard guard(LogLock());
  auto& [initialisations, log] = TheFacility();
  // A surplus call finds no log object and leaves the count at 0.
  if (log && --initialisations == 0) {
    SetLogSink(nullptr);
    // The Facility is emptied before Close runs, so a call made from within finds no log object.
    // The reference taken out ends with this statement, and the object with it unless OnLine still
    // holds one.
    std::exchange(log, nullptr)->Close();
  }
  return initialisations;
}

int32_t KYDBGAttachFile(const char* path) {
  return WithLogObject([&](IKYDebug& log) { return log.AttachFile(path); });
}

int32_t KYDBGDetachFile(const char* path) {
  return WithLogObject([&](IKYDebug& log) { return log.DetachFile(path); });
}

int32_t KYDBGAttachStream(CKYObject* object, KYReceiver receiver) {
  return WithLogObject([&](IKYDebug& log) { return log.streams().Attach(object, receiver); });
}

int32_t KYDBGDetachStream(CKYObject* object, KYReceiver receiver) {
  return WithLogObject([&](IKYDebug& log) { return log.streams().Detach(object, receiver); });
}

}  // namespace zolbase
