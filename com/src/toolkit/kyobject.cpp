#include "toolkit/kyobject.h"

#include <cstdlib>

#include "platform/process.h"

namespace zolbase {
namespace {

uint32_t BitMask(uint32_t bit) { return uint32_t{1} << bit % 32; }

}  // namespace

IKYRef::~IKYRef() = default;
int32_t IKYRef::AddRef() { return ++references_; }
int32_t IKYRef::Release() { return --references_; }
int32_t IKYRef::GetRef() const { return references_; }

IKYState::~IKYState() = default;
int32_t IKYState::SetError(int32_t code) { return error_ = code; }
int32_t IKYState::GetError() const { return error_; }
uint32_t IKYState::GetState() const { return state_; }
bool IKYState::CheckState(uint32_t bit) const { return (state_ & BitMask(bit)) != 0; }
uint32_t IKYState::SetState(uint32_t bit) { return state_ |= BitMask(bit); }
uint32_t IKYState::ClearState(uint32_t bit) { return state_ &= ~BitMask(bit); }
uint32_t IKYState::ResetState(uint32_t word) { return state_ = word; }

void* ZOLMalloc(size_t size) { return std::malloc(size); }
void* ZOLCalloc(size_t count, size_t size) { return std::calloc(count, size); }
void* ZOLRealloc(void* block, size_t size) { return std::realloc(block, size); }
void ZOLFree(void* block) { std::free(block); }

uint32_t KYGetProcessorNum() { return platform::ProcessorCount(); }

}  // namespace zolbase
