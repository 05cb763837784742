#pragma once

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/mutex.h"
#include "toolkit/kymember.h"

namespace zolbase {

// Pairs of an object and a member function, in slots. They are called with no lock held, so a
// handler may change the table. Any thread, but only one at a time in ForEach.
template <typename Member>
class HandlerTable {
 public:
  struct Handler {
    CKYObject* object = nullptr;  // null in a free slot
    Member member;

    bool IsValid() const { return object && member; }
    bool operator==(const Handler& other) const {
      return object == other.object && member == other.member;
    }
  };

  // The table stops growing once it has that many slots; 0 means no limit.
  explicit HandlerTable(uint32_t max_slots = 0) : max_slots_(max_slots) {}

  // kOk, kInvalidArgument, kAlreadyAttached or kLimitReached.
  int32_t Attach(const Handler& handler) {
    if (!handler.IsValid()) return kInvalidArgument;
    std::lock_guard lock(mutex_);
    if (IndexOf(handler) < slots_.size()) return kAlreadyAttached;
    const size_t index = IndexOf(Handler{});
    if (index == slots_.size()) {
      if (max_slots_ != 0 && slots_.size() >= max_slots_) return kLimitReached;
      slots_.resize(slots_.size() + kGrowth);
    }
    slots_[index] = handler;
    return kOk;
  }

  // kOk, kInvalidArgument, or kFailed when it is not attached. Afterwards no other thread is inside
  // the handler, not even one in which it had already detached itself.
  int32_t Detach(const Handler& handler) {
    if (!handler.IsValid()) return kInvalidArgument;
    std::lock_guard lock(mutex_);
    const size_t index = IndexOf(handler);
    const bool attached = index < slots_.size();
    if (attached) slots_[index] = Handler{};
    AwaitCall([&](const Call& call) { return call.handler == handler; });
    return attached ? kOk : kFailed;
  }

  void Clear() {
    std::lock_guard lock(mutex_);
    slots_ = std::vector<Handler>();
    AwaitCall([](const Call&) { return true; });
  }

  bool Contains(const Handler& handler) const {
    std::lock_guard lock(mutex_);
    return handler.IsValid() && IndexOf(handler) < slots_.size();
  }

  // The handlers of one object, or of all.
  uint32_t Count(const CKYObject* object = nullptr) const {
    std::lock_guard lock(mutex_);
    return static_cast<uint32_t>(std::count_if(slots_.begin(), slots_.end(), [&](const Handler& h) {
      return h.object && (!object || h.object == object);
    }));
  }

  // Visits the handlers in slot order, those attached meanwhile to a later slot too. Returns how
  // many.
  template <typename Visitor>
  int32_t ForEach(Visitor visit) {
    int32_t count = 0;
    size_t index = 0;
    for (; const std::optional<Handler> handler = BeginNextCall(index); ++index, ++count) {
      const CallEnder ender{*this};
      visit(*handler);
    }
    return count;
  }

 private:
  static constexpr size_t kGrowth = 4;

  struct Call {
    Handler handler;
    std::thread::id thread;
    uint64_t serial;
  };

  struct CallEnder {
    HandlerTable& table;

    ~CallEnder() {
      std::lock_guard lock(table.mutex_);
      table.calls_.pop_back();
      table.call_ended_.NotifyAll();
    }
  };

  size_t IndexOf(const Handler& handler) const {
    return std::find(slots_.begin(), slots_.end(), handler) - slots_.begin();
  }

  // Moves the index on to an occupied slot.
  std::optional<Handler> BeginNextCall(size_t& index) {
    std::lock_guard lock(mutex_);
    while (index < slots_.size() && !slots_[index].object) ++index;
    if (index >= slots_.size()) return std::nullopt;
    calls_.push_back({slots_[index], std::this_thread::get_id(), ++last_serial_});
    return slots_[index];
  }

  // Waits for the end of the outermost matching call, unless this thread is making it.
  template <typename Predicate>
  void AwaitCall(Predicate matches) {
    const auto call = std::find_if(calls_.begin(), calls_.end(), matches);
    if (call == calls_.end() || call->thread == std::this_thread::get_id()) return;
    const size_t depth = call - calls_.begin();
    const uint64_t serial = call->serial;
    call_ended_.WaitFor(mutex_, kInfinite,
                        [&] { return depth >= calls_.size() || calls_[depth].serial != serial; });
  }

  const uint32_t max_slots_;
  mutable platform::Mutex mutex_;  // guards the rest; nothing is taken under it
  platform::Condition call_ended_;
  std::vector<Handler> slots_;
  std::vector<Call> calls_;  // in progress, outermost first: a handler may enter ForEach again
  uint64_t last_serial_ = 0;
};

}  // namespace zolbase
