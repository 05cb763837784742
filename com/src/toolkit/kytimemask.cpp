/*
 * Marks seconds within a time window that has a start and a length. CKYTimeMaskBIT keeps one bit
 * per second in an array, while CKYTimeMaskValue keeps a map of the seconds that have a non-zero
 * number. Calls that take a CKYTime turn it into an index by subtracting the start and pass that
 * to the index version. Init sets the window and discards what was stored before.
 */
#include "toolkit/kytimemask.h"

#include <algorithm>
#include <new>

namespace zolbase {
namespace {

constexpr uint32_t kWordBits = 32;
// Lies in no window, since even the longest ends just before it.
constexpr uint32_t kOutside = UINT32_MAX;

// Rounds up: 33 seconds take (33 + 31) / 32 = 2 words.
size_t WordsFor(uint32_t seconds) { return (size_t{seconds} + kWordBits - 1) / kWordBits; }

uint32_t IndexAt(int64_t offset) {
  return offset < 0 || offset > kOutside ? kOutside : static_cast<uint32_t>(offset);
}

struct Range {
  uint32_t index;
  uint32_t count;
};

// The seconds from `offset` on, less those before the window.
Range RangeAt(int64_t offset, uint32_t count) {
  if (offset > 0) return {IndexAt(offset), count};
  // Offset -5 with count 8 leaves 3 seconds from index 0; with count 5 nothing is left.
  const int64_t left = offset + count;
  return left > 0 ? Range{0, static_cast<uint32_t>(left)} : Range{kOutside, 0};
}

// Calls visit(word's index, the range's bits in it) for the part of the range below `seconds`.
template <typename Visit>
int32_t ForEachWord(Range range, uint32_t seconds, Visit visit) {
  // An empty window ends here too, so words_ isn't touched while it is null.
  if (range.index >= seconds) return kInvalidArgument;
  const uint32_t end = range.index + std::min(range.count, seconds - range.index);
  for (uint32_t index = range.index; index < end;) {
    const uint32_t low = index % kWordBits;
    const uint32_t width = std::min(kWordBits - low, end - index);
    // Index 30 with 5 seconds visits word 0 with bits 30 and 31, then word 1 with bits 0 to 2.
    // Width is at least 1 inside the loop, which keeps the right shift below 32.
    visit(index / kWordBits, UINT32_MAX >> (kWordBits - width) << low);
    index += width;
  }
  return kOk;
}

}  // namespace

void CKYTimeWindow::SetWindow(const CKYTime* start, uint32_t seconds) {
  start_ = start ? *start : CKYTime();
  seconds_ = seconds;
}

int32_t CKYTimeWindow::GetTimeS(CKYTime& time) const {
  if (seconds_ == 0) return kWrongState;
  time = start_;
  return kOk;
}

int32_t CKYTimeWindow::GetTimeE(CKYTime& time) const {
  const int32_t result = GetTimeS(time);
  // Gives the first second after the window, not the last one in it.
  if (result == kOk) time += seconds_;
  return result;
}

CKYTimeMaskBIT::CKYTimeMaskBIT(const CKYTime* start, uint32_t seconds) { Init(start, seconds); }

CKYTimeMaskBIT::~CKYTimeMaskBIT() = default;

int32_t CKYTimeMaskBIT::Init(const CKYTime* start, uint32_t seconds) {
  words_.reset(seconds ? new (std::nothrow) uint32_t[WordsFor(seconds)]() : nullptr);
  // A failed allocation leaves an empty window, so seconds_ is 0 whenever words_ is null. Asking
  // for 0 seconds counts as success.
  SetWindow(start, words_ ? seconds : 0);
  return seconds_ == seconds ? kOk : kOutOfMemory;
}

int32_t CKYTimeMaskBIT::Clear() {
  if (!words_) return kWrongState;
  std::fill_n(words_.get(), WordsFor(seconds_), 0);
  return kOk;
}

int32_t CKYTimeMaskBIT::Enable(uint32_t index, bool on, uint32_t count) {
  return ForEachWord({index, count}, seconds_, [&](uint32_t word, uint32_t bits) {
    words_[word] = on ? words_[word] | bits : words_[word] & ~bits;
  });
}

int32_t CKYTimeMaskBIT::Enable(const CKYTime& time, bool on, uint32_t count) {
  // The subtraction ignores milliseconds, so moments within the same second share a bit.
  const Range range = RangeAt(time - start_, count);
  return Enable(range.index, on, range.count);
}

int32_t CKYTimeMaskBIT::Check(uint32_t index, bool& hit, uint32_t count) const {
  hit = false;
  return ForEachWord({index, count}, seconds_,
                     [&](uint32_t word, uint32_t bits) { hit = hit || (words_[word] & bits); });
}

int32_t CKYTimeMaskBIT::Check(const CKYTime& time, bool& hit, uint32_t count) const {
  const Range range = RangeAt(time - start_, count);
  return Check(range.index, hit, range.count);
}

CKYTimeMaskValue::CKYTimeMaskValue(const CKYTime* start, uint32_t seconds) { Init(start, seconds); }

CKYTimeMaskValue::~CKYTimeMaskValue() = default;

int32_t CKYTimeMaskValue::Init(const CKYTime* start, uint32_t seconds) {
  SetWindow(start, seconds);
  return Clear();
}

int32_t CKYTimeMaskValue::Clear() {
  values_.clear();
  return kOk;
}

int32_t CKYTimeMaskValue::GetTime(CKYTime& time, uint32_t index) const {
  time = start_;
  time += index;
  return kOk;
}

int32_t CKYTimeMaskValue::SetValue(uint32_t index, uint32_t value) {
  if (index >= seconds_) return kInvalidArgument;
  // Zero is stored as absence, which lets Check look for an entry without reading its value and
  // GetValue answer 0 for a missing one.
  if (value == 0) {
    values_.erase(index);
    return kOk;
  }
  try {
    values_[index] = value;
  } catch (const std::bad_alloc&) {
    return kOutOfMemory;
  }
  return kOk;
}

int32_t CKYTimeMaskValue::SetValue(const CKYTime& time, uint32_t value) {
  return SetValue(IndexAt(time - start_), value);
}

int32_t CKYTimeMaskValue::GetValue(uint32_t index, uint32_t& value) const {
  if (index >= seconds_) return kInvalidArgument;
  const auto entry = values_.find(index);
  value = entry == values_.end() ? 0 : entry->second;
  return kOk;
}

int32_t CKYTimeMaskValue::GetValue(const CKYTime& time, uint32_t& value) const {
  return GetValue(IndexAt(time - start_), value);
}

int32_t CKYTimeMaskValue::Check(uint32_t index, bool& hit, uint32_t count) const {
  const auto entry = values_.lower_bound(index);
  // Subtracting avoids the overflow that index + count could have. An entry at 10 is 3 away from
  // index 7, so a count of 3 misses it and 4 hits. An index past the window gives no hit and kOk,
  // where the bit version returns kInvalidArgument.
  hit = entry != values_.end() && entry->first - index < count;
  return kOk;
}

int32_t CKYTimeMaskValue::Check(const CKYTime& time, bool& hit, uint32_t count) const {
  const Range range = RangeAt(time - start_, count);
  return Check(range.index, hit, range.count);
}

int32_t CKYTimeMaskValue::GetFirstValue(KYPosition& pos, uint32_t& index, uint32_t& value) const {
  return SeekValue(0, pos, index, value);
}

int32_t CKYTimeMaskValue::GetNextValue(KYPosition& pos, uint32_t& index, uint32_t& value) const {
  // A null position means the walk is over; kOutside lies past every stored index, so the search
  // ends in kNotFound.
  const uint32_t from = pos ? static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pos)) : kOutside;
  return SeekValue(from, pos, index, value);
}

// A position is the index at which to go on, so it stays good when its entry is removed.
int32_t CKYTimeMaskValue::SeekValue(uint32_t from, KYPosition& pos, uint32_t& index,
                                    uint32_t& value) const {
  pos = nullptr;
  const auto entry = values_.lower_bound(from);
  if (entry == values_.end()) return kNotFound;
  index = entry->first;
  value = entry->second;
  // Adding 1 keeps the position after index 0 from being null. With entries at 0 and 5, the walk
  // gives positions 1 and 6 and then null.
  pos = reinterpret_cast<KYPosition>(uintptr_t{index} + 1);
  return kOk;
}

}  // namespace zolbase
