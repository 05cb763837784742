#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "toolkit/kymessage.h"
#include "toolkit/kymutex.h"
#include "toolkit/kyqueue.h"

namespace platform {
class Thread;
}

namespace zolbase {

class CKYString;

// A named, restartable thread with a message queue. Any thread may call it.
//
// A subclass supplies OnThread, which returns once IsRunning turns false. Its destructor must call
// ThreadStop first: by the time this class's destructor stops the thread, the subclass is gone. The
// object may be destroyed from its own body, provided that the body touches it no more.
class ZOL_API CKYThread : public CKYObject {
 public:
  static constexpr int32_t kNormalPriority = 30;

  // Without a name it is named after its address. A stack size of 0 means the default. Priorities
  // up to 10 are the highest, up to 20 above normal, up to 30 normal, up to 40 below normal, and
  // the rest the lowest; where the system refuses one, the thread runs all the same.
  explicit CKYThread(const char* name = nullptr, uint64_t stack_size = 0,
                     int32_t priority = kNormalPriority);
  CKYThread(const CKYThread&) = delete;
  CKYThread& operator=(const CKYThread&) = delete;
  ~CKYThread() override;

  // kOk, also when it runs already; a run that is stopping is waited for first. kFailed when the
  // system refuses a thread, or when the caller is that stopping run.
  int32_t ThreadStart();
  // Turns IsRunning false, posts kQuitCommand and, unless called on the thread itself, waits for
  // the thread's end. Always kOk.
  int32_t ThreadStop();
  // True from ThreadStart until ThreadStop or the body's end.
  virtual bool IsRunning() const;

  // kWrongState, and a log line, unless the thread is running. A stamp of 0 means now.
  int32_t PostMessage(uint32_t command, void* param0 = nullptr, void* param1 = nullptr,
                      uint32_t stamp = 0);
  // kOk or kTimedOut. The caller deletes a message that it gets by pointer.
  int32_t GetMessage(CKYMessageT*& message, uint32_t ms = kInfinite);
  int32_t GetMessage(CKYMessageT& message, uint32_t ms = kInfinite);
  uint32_t GetMessageCount() const { return messages_.GetCount(); }

  // Other names of the same operations.
  int32_t KYPostMessage(uint32_t command, void* param0 = nullptr, void* param1 = nullptr,
                        uint32_t stamp = 0) {
    return PostMessage(command, param0, param1, stamp);
  }
  int32_t KYGetMessage(CKYMessageT*& message, uint32_t ms = kInfinite) {
    return GetMessage(message, ms);
  }
  int32_t KYGetMessage(CKYMessageT& message, uint32_t ms = kInfinite) {
    return GetMessage(message, ms);
  }

  // 0 until the thread has first run.
  uint32_t GetThreadID() const { return thread_id_; }
  static uint32_t GetCurrentThreadID();
  // Whether the caller is this thread.
  bool IsCurrentThread() const;

  // A bare thread: returns its handle, or null. KYThreadDestroy closes and clears the handle
  // (kInvalidHandle when it is null) and leaves the thread to run on.
  using Routine = uint32_t (*)(void* argument);
  static void* KYThreadCreate(Routine routine, void* argument, uint64_t stack_size,
                              int32_t priority, uint32_t* thread_id);
  static int32_t KYThreadDestroy(void*& handle);

  // Appends this thread's line of the table that THDDump logs.
  void Dump(CKYString& text) const;
  // Logs every CKYThread of the process. The argument has no effect.
  static void THDDump(int32_t = 0);

 protected:
  // The body. An exception that leaves it is logged and ends the run.
  virtual uint32_t OnThread() = 0;
  // On the thread, before and after the body. An override calls these too.
  virtual int32_t OnThreadStart();
  virtual int32_t OnThreadClose();
  // Hands every queued message to OnMessageCancel, which deletes it. Called before and after each
  // run, under the thread's lock.
  virtual int32_t OnThreadStop();
  virtual int32_t OnMessageCancel(CKYMessageT* message);

  // Queues a message whatever the state.
  int32_t OnPostMessage(uint32_t command, void* param0, void* param1, uint32_t stamp);

 private:
  enum class State { kIdle, kStart, kRun, kStop };

  static void THDInsert(CKYThread* thread);
  static void THDRemove(CKYThread* thread);

  bool IsActive() const;
  int32_t Launch();
  void ThreadProc();
  void AwaitEnd(const std::shared_ptr<platform::Thread>& run);

  const std::string name_;
  const uint64_t stack_size_;
  const int32_t priority_;
  CKYMutex state_mutex_;  // guards run_ and changes of state_; taken before the queue's lock
  std::atomic<State> state_{State::kIdle};
  std::shared_ptr<platform::Thread> run_;  // shared with those who wait for its end
  std::atomic<uint32_t> thread_id_{0};
  CKYQueue messages_;
  uint32_t slot_ = 0;  // in the registry of all threads
};

}  // namespace zolbase
