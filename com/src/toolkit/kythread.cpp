/*
 * Runs a subclass's OnThread on its own platform thread, with a message queue to reach it and a
 * process-wide registry for dumps. ThreadStart launches a run, ThreadProc carries it from
 * OnThreadStart through OnThread to OnThreadClose, and ThreadStop marks it stopped, queues a quit
 * command and joins. State and current run change under state_mutex_, but joins happen outside it,
 * because the ending thread needs that lock itself. A subclass has to call ThreadStop in its own
 * destructor, while the members its OnThread uses still exist.
 */
#include "toolkit/kythread.h"

#include <algorithm>
#include <cinttypes>
#include <exception>
#include <utility>
#include <vector>

#include "platform/thread.h"
#include "toolkit/format.h"
#include "toolkit/kylog.h"
#include "toolkit/kystring.h"

namespace zolbase {
namespace {

// Every live CKYThread, at the index that is its slot.
struct Registry {
  static constexpr size_t kGrowth = 128;

  CKYMutex mutex;  // guards the rest; nothing is taken under it
  std::vector<CKYThread*> slots;
  uint32_t count = 0;
};

Registry& TheRegistry() {
  // Allocated and not freed, so a thread object destroyed during static destruction can still
  // remove itself.
  static auto& registry = *new Registry;
  return registry;
}

// The object that this thread runs for. Null again when the body has destroyed it.
thread_local CKYThread* t_current = nullptr;

// Smaller numbers are more urgent: 25 fails the tests against 10 and 20 and gets kNormal, while 41
// and up fall through to kLowest.
platform::ThreadPriority MapPriority(int32_t priority) {
  if (priority <= 10) return platform::ThreadPriority::kHighest;
  if (priority <= 20) return platform::ThreadPriority::kAboveNormal;
  if (priority <= 30) return platform::ThreadPriority::kNormal;
  if (priority <= 40) return platform::ThreadPriority::kBelowNormal;
  return platform::ThreadPriority::kLowest;
}

// An exception that left a thread would end the host's process.
template <typename Body>
void ContainExceptions(Body body) {
  try {
    body();
  } catch (const std::exception& error) {
    KYPrintf("zolbase::CKYThread--------->Exception: %s\n", error.what());
  } catch (...) {
    KYPrintf("zolbase::CKYThread--------->Exception.\n");
  }
}

}  // namespace

CKYThread::CKYThread(const char* name, uint64_t stack_size, int32_t priority)
    : name_(CKYString::IsEmpty(name) ? Format("Thread_%p", static_cast<void*>(this)) : name),
      stack_size_(stack_size),
      priority_(priority) {
  THDInsert(this);
}

CKYThread::~CKYThread() {
  ThreadStop();
  // Tells ThreadProc, further up this same stack, that the object is gone and OnThreadClose must
  // not be called.
  if (IsCurrentThread()) t_current = nullptr;
  CKYThread::OnThreadStop();
  THDRemove(this);
}

// A run that has ended or is stopping stays in run_ until someone joins it, so the loop waits for
// it and looks again, as another caller may have launched meanwhile. On that old thread itself the
// wait would be a self-join, hence kFailed.
int32_t CKYThread::ThreadStart() {
  for (;;) {
    std::shared_ptr<platform::Thread> previous;
    {
      CKYGuard guard(state_mutex_);
      if (IsActive()) return kOk;
      if (!run_) return Launch();
      if (IsCurrentThread()) return kFailed;
      previous = run_;
    }
    AwaitEnd(previous);
  }
}

// Runs under the lock, so that the new thread finds run_ set and no fresh message counts as stale.
int32_t CKYThread::Launch() {
  OnThreadStop();
  run_ = platform::Thread::Start({name_, stack_size_, MapPriority(priority_)},
                                 [this] { ThreadProc(); });
  thread_id_ = run_ ? run_->id() : 0;
  state_ = run_ ? State::kStart : State::kIdle;
  return run_ ? kOk : kFailed;
}

int32_t CKYThread::ThreadStop() {
  std::shared_ptr<platform::Thread> run;
  {
    CKYGuard guard(state_mutex_);
    if (IsActive()) {
      state_ = State::kStop;
      OnPostMessage(kQuitCommand, nullptr, nullptr, 0);
    }
    // The copied reference keeps the platform thread object alive for the join, even if another
    // caller resets run_ first.
    run = run_;
  }
  if (run && !IsCurrentThread()) AwaitEnd(run);
  return kOk;
}

void CKYThread::AwaitEnd(const std::shared_ptr<platform::Thread>& run) {
  run->Join();
  CKYGuard guard(state_mutex_);
  // Another waiter may have cleaned up already and a new run may have begun; resetting would then
  // lose the new one.
  if (run_ != run) return;
  run_.reset();
  state_ = State::kIdle;
}

void CKYThread::ThreadProc() {
  t_current = this;
  {
    // Waits for Launch to finish.
    CKYGuard guard(state_mutex_);
  }
  ContainExceptions([this] {
    OnThreadStart();
    OnThread();
  });
  if (t_current) ContainExceptions([this] { OnThreadClose(); });
}

bool CKYThread::IsActive() const {
  const State state = state_;
  return state == State::kStart || state == State::kRun;
}

bool CKYThread::IsRunning() const { return IsActive(); }

bool CKYThread::IsCurrentThread() const { return t_current == this; }

int32_t CKYThread::OnThreadStart() {
  CKYGuard guard(state_mutex_);
  // A ThreadStop that came first has left kStop, which must stand or the stop would be undone.
  if (state_ == State::kStart) state_ = State::kRun;
  return kOk;
}

// Draining the queue and going idle share one lock, so PostMessage can't slip in a message that
// nobody would read.
int32_t CKYThread::OnThreadClose() {
  CKYGuard guard(state_mutex_);
  OnThreadStop();
  state_ = State::kIdle;
  return kOk;
}

int32_t CKYThread::OnThreadStop() {
  CKYMessageT* message = nullptr;
  while (GetMessage(message, 0) == kOk) OnMessageCancel(message);
  return kOk;
}

int32_t CKYThread::OnMessageCancel(CKYMessageT* message) {
  delete message;
  return kOk;
}

int32_t CKYThread::PostMessage(uint32_t command, void* param0, void* param1, uint32_t stamp) {
  {
    CKYGuard guard(state_mutex_);
    if (IsActive()) return OnPostMessage(command, param0, param1, stamp);
  }
  KYPrintf("%s(%d)--------->Invalid state.\n", "zolbase::CKYThread::PostMessage", __LINE__);
  return kWrongState;
}

int32_t CKYThread::OnPostMessage(uint32_t command, void* param0, void* param1, uint32_t stamp) {
  auto* message = new CKYMessageT(command, param0, param1, stamp);
  const int32_t result = messages_.Put(message);
  // The queue owns the message on success; a refused one is still ours to free.
  if (result != kOk) delete message;
  return result;
}

int32_t CKYThread::GetMessage(CKYMessageT*& message, uint32_t ms) {
  return messages_.Get(message, ms);
}

int32_t CKYThread::GetMessage(CKYMessageT& message, uint32_t ms) {
  CKYMessageT* queued = nullptr;
  const int32_t result = GetMessage(queued, ms);
  if (result == kOk) message = *queued;
  delete queued;
  return result;
}

uint32_t CKYThread::GetCurrentThreadID() { return platform::CurrentThreadId(); }

void* CKYThread::KYThreadCreate(Routine routine, void* argument, uint64_t stack_size,
                                int32_t priority, uint32_t* thread_id) {
  if (!routine) return nullptr;
  auto thread = platform::Thread::Start({{}, stack_size, MapPriority(priority)},
                                        [=] { ContainExceptions([=] { routine(argument); }); });
  if (thread && thread_id) *thread_id = thread->id();
  return thread.release();
}

int32_t CKYThread::KYThreadDestroy(void*& handle) {
  if (!handle) return kInvalidHandle;
  delete static_cast<platform::Thread*>(std::exchange(handle, nullptr));
  return kOk;
}

void CKYThread::THDInsert(CKYThread* thread) {
  auto& [mutex, slots, count] = TheRegistry();
  CKYGuard guard(mutex);
  // A full table, 0 of 0 or 128 of 128, grows first, so the search below is sure to find a null
  // slot. Freed slots are reused, lowest first.
  if (count == slots.size()) slots.resize(count + Registry::kGrowth);
  const auto slot = std::find(slots.begin(), slots.end(), nullptr);
  *slot = thread;
  thread->slot_ = static_cast<uint32_t>(slot - slots.begin());
  ++count;
}

void CKYThread::THDRemove(CKYThread* thread) {
  auto& [mutex, slots, count] = TheRegistry();
  CKYGuard guard(mutex);
  slots[thread->slot_] = nullptr;
  if (--count == 0) slots = std::vector<CKYThread*>();
}

void CKYThread::Dump(CKYString& text) const {
  constexpr const char* kStateNames[] = {"Idle", "Start", "Run", "Stop"};
  text.Append("%4u  %25s  %8s  %4d  %5" PRIu64 "  %5u\n", slot_, name_.c_str(),
              kStateNames[static_cast<int>(state_.load())], priority_, stack_size_, GetThreadID());
}

void CKYThread::THDDump(int32_t) {
  CKYString text;
  {
    auto& [mutex, slots, count] = TheRegistry();
    // Holding the registry lock keeps the listed objects alive, since a destructor must get
    // through THDRemove before it can finish.
    CKYGuard guard(mutex);
    text.Append("Dump All Threads, Total Number = %u\n", count);
    text.Append("%4s  %25s  %8s  %4s  %5s  %5s\n", "ID", "Name", "State", "Prio", "Stack", "TID");
    for (const CKYThread* thread : slots) {
      if (thread) thread->Dump(text);
    }
  }
  text += "\n";
  KYDBG_Output(0, text.GetBuffer(), text.Length());
}

}  // namespace zolbase
