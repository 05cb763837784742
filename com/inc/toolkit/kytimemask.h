#pragma once

#include <cstdint>
#include <map>
#include <memory>

#include "toolkit/kylistbase.h"
#include "toolkit/kytime.h"

// Masks over a window of whole seconds. A second is named by its index in the window or by its
// time, whose milliseconds are ignored. A null start means now. One thread at a time.
namespace zolbase {

// The window that both masks have.
class ZOL_API CKYTimeWindow : public CKYObject {
 public:
  CKYTimeWindow(const CKYTimeWindow&) = delete;
  CKYTimeWindow& operator=(const CKYTimeWindow&) = delete;

  uint32_t GetSeconds() const { return seconds_; }
  // The start, and the start plus the length. kWrongState when the length is 0.
  int32_t GetTimeS(CKYTime& time) const;
  int32_t GetTimeE(CKYTime& time) const;

 protected:
  CKYTimeWindow() = default;
  void SetWindow(const CKYTime* start, uint32_t seconds);

  CKYTime start_;
  uint32_t seconds_ = 0;
};

// One bit for each second.
class ZOL_API CKYTimeMaskBIT : public CKYTimeWindow {
 public:
  explicit CKYTimeMaskBIT(const CKYTime* start = nullptr, uint32_t seconds = 0);
  ~CKYTimeMaskBIT() override;

  // A new window with every bit clear. kOutOfMemory leaves one of length 0.
  int32_t Init(const CKYTime* start, uint32_t seconds);
  // kWrongState when the length is 0.
  int32_t Clear();
  // Second i is bit i % 32 of word i / 32. Null when the length is 0.
  const uint32_t* GetMask() const { return words_.get(); }

  // These work on that part of `count` seconds which lies in the window. kInvalidArgument when they
  // begin after the window, or end before it.
  int32_t Enable(uint32_t index, bool on, uint32_t count = 1);
  int32_t Enable(const CKYTime& time, bool on, uint32_t count = 1);
  // `hit` tells whether any of the bits is set.
  int32_t Check(uint32_t index, bool& hit, uint32_t count = 1) const;
  int32_t Check(const CKYTime& time, bool& hit, uint32_t count = 1) const;

 private:
  std::unique_ptr<uint32_t[]> words_;
};

// One value for each second, of which only those other than 0 take memory.
class ZOL_API CKYTimeMaskValue : public CKYTimeWindow {
 public:
  explicit CKYTimeMaskValue(const CKYTime* start = nullptr, uint32_t seconds = 0);
  ~CKYTimeMaskValue() override;

  // A new window with every value 0.
  int32_t Init(const CKYTime* start, uint32_t seconds);
  int32_t Clear();
  // The start plus `index` seconds.
  int32_t GetTime(CKYTime& time, uint32_t index) const;

  // kInvalidArgument outside the window.
  int32_t SetValue(uint32_t index, uint32_t value);
  int32_t SetValue(const CKYTime& time, uint32_t value);
  int32_t GetValue(uint32_t index, uint32_t& value) const;
  int32_t GetValue(const CKYTime& time, uint32_t& value) const;

  // `hit` tells whether any of `count` seconds has a value. Always kOk.
  int32_t Check(uint32_t index, bool& hit, uint32_t count = 1) const;
  int32_t Check(const CKYTime& time, bool& hit, uint32_t count = 1) const;

  // The values other than 0, in order of time. kNotFound, and a null position, at the end.
  int32_t GetFirstValue(KYPosition& pos, uint32_t& index, uint32_t& value) const;
  int32_t GetNextValue(KYPosition& pos, uint32_t& index, uint32_t& value) const;

 private:
  int32_t SeekValue(uint32_t from, KYPosition& pos, uint32_t& index, uint32_t& value) const;

  std::map<uint32_t, uint32_t> values_;  // by index
};

}  // namespace zolbase
