#include "rbudp/thread_objects.h"

#include <new>

#include "platform/console.h"
#include "toolkit/format.h"

namespace zolcloud {
namespace {

template <class Object, class... Args>
std::unique_ptr<Object> Create(const char* function, Args... args) {
  try {
    return std::make_unique<Object>(args...);
  } catch (const std::bad_alloc&) {
    platform::WriteStandardOutput(zolbase::Format("%s malloc fail.\n", function));
    return nullptr;
  }
}

}  // namespace

bool Semaphore::Add(int change) {
  int count = count_.load();
  do {
    if (count == (change < 0 ? 0 : maximum_)) return false;
  } while (!count_.compare_exchange_weak(count, count + change));
  return true;
}

std::unique_ptr<zolbase::CKYMutex> ZOL_F_THREAD_Mutex_Create() {
  return Create<zolbase::CKYMutex>(__func__);
}

std::unique_ptr<zolbase::CKYEvent> ZOL_F_THREAD_Event_Create() {
  return Create<zolbase::CKYEvent>(__func__);
}

std::unique_ptr<Semaphore> ZOL_F_THREAD_Sem_Create(int initial, int maximum) {
  if (maximum < 1 || initial < 0 || initial > maximum) {
    platform::WriteStandardOutput("ZOL_F_THREAD_Sem_Create CreateSemaphore fail.\n");
    return nullptr;
  }
  return Create<Semaphore>(__func__, initial, maximum);
}

}  // namespace zolcloud
