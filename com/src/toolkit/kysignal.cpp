#include "toolkit/kysignal.h"

#include "toolkit/handler_table.h"
#include "toolkit/kylog.h"

namespace zolbase {
namespace {

using ISignalNode = HandlerTable<KYReceiver>::Handler;

struct LoggingReceiver : CKYObject {
  int32_t OnSignal(CKYObject* sender, uint32_t command, void*, void*) {
    return KYPrintf("object = 0x%p, cmd = %u\n", static_cast<void*>(sender), command);
  }
};

}  // namespace

int32_t IKYCallback::OnSignal(CKYObject* sender, uint32_t command, void* param0, void* param1) {
  return function_ ? function_(context_, command, sender, param0, param1) : 0;
}

IKYSignal::IKYSignal(uint32_t max_receivers)
    : receivers_(std::make_unique<HandlerTable<KYReceiver>>(max_receivers)) {}

IKYSignal::~IKYSignal() {
  Clear();
  CKYGuard last_commit_has_left(commit_mutex_);
}

int32_t IKYSignal::Attach(CKYObject* object, KYReceiver receiver) {
  const int32_t result = receivers_->Attach({object, receiver});
  return result == kAlreadyAttached ? kOk : result;
}

int32_t IKYSignal::Attach(IKYCallback* callback) {
  return Attach(callback, &IKYCallback::OnSignal);
}

int32_t IKYSignal::Detach(CKYObject* object, KYReceiver receiver) {
  return receivers_->Detach({object, receiver});
}

int32_t IKYSignal::Detach(IKYCallback* callback) {
  return Detach(callback, &IKYCallback::OnSignal);
}

int32_t IKYSignal::Clear() {
  receivers_->Clear();
  return kOk;
}

int32_t IKYSignal::Commit(CKYObject* sender, uint32_t command, void* param0, void* param1) {
  CKYGuard guard(commit_mutex_);
  return receivers_->ForEach([&](const ISignalNode& node) {
    node.member.Call(node.object, sender, command, param0, param1);
  });
}

uint32_t IKYSignal::GetCount() const { return receivers_->Count(); }

void IKYSignal::Test() {
  LoggingReceiver receiver;
  IKYSignal signal;
  signal.Attach(&receiver, &LoggingReceiver::OnSignal);
  for (const uint32_t command : {0, 1, 2}) signal.Commit(&receiver, command);
  signal.Detach(&receiver, &LoggingReceiver::OnSignal);
}

}  // namespace zolbase
