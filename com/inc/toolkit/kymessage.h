#pragma once

#include <cstdint>

#include "toolkit/kyobject.h"

namespace zolbase {

// The commands that the toolkit itself posts.
inline constexpr uint32_t kQuitCommand = 1;      // from CKYThread::ThreadStop
inline constexpr uint32_t kAttachedCommand = 2;  // from CKYThreadWorker::Attach

// A message to a thread. It does not own its parameters.
class ZOL_API CKYMessageT : public CKYObject {
 public:
  CKYMessageT() = default;
  // A stamp of 0 becomes the low 32 bits of CKYTime::GetTimeMS.
  explicit CKYMessageT(uint32_t command, void* param0 = nullptr, void* param1 = nullptr,
                       uint32_t stamp = 0);

  uint32_t& Command() { return command_; }
  void*& Param0() { return param0_; }
  void*& Param1() { return param1_; }
  uint32_t& TimeStamp() { return stamp_; }

 private:
  uint32_t command_ = 0;
  void* param0_ = nullptr;
  void* param1_ = nullptr;
  uint32_t stamp_ = 0;
};

// A message that is made with `new` and deletes itself at its last Release. It owns neither its
// object nor its parameters. Only the count is safe from several threads.
class ZOL_API IKYMessage : public IKYRef {
 public:
  int32_t Release() override;

  virtual int32_t Setup(uint32_t command, CKYObject* object, void* param0, void* param1);
  virtual uint32_t GetCommand() const { return command_; }
  virtual CKYObject* GetObject() const { return object_; }
  // An index above 1 gives null, or kOutOfRange.
  virtual void* GetParam(uint32_t index) const;
  virtual int32_t SetParam(uint32_t index, void* value);
  virtual void SetCommand(uint32_t command) { command_ = command; }
  virtual void SetObject(CKYObject* object) { object_ = object; }

 private:
  uint32_t command_ = 0;
  CKYObject* object_ = nullptr;
  void* params_[2] = {};
};

}  // namespace zolbase
