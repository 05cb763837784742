#include "toolkit/kypacket.h"

#include <algorithm>
#include <new>

#include "toolkit/kylog.h"
#include "toolkit/kymempool.h"
#include "toolkit/kymutex.h"
#include "toolkit/kystring.h"
#include "toolkit/media_frame.h"

namespace zolbase {

// The memory of pooled packets, and its figures. Guarded by s_poolmutex.
class CPacketPool : public CKYObject {
 public:
  IKYMemPoolFix memory{"PacketPool"};
  uint32_t packets = 0;
  uint32_t peak_packets = 0;
  uint32_t largest_size = 0;
};

namespace {

struct ProcessPool {
  CKYMutex s_poolmutex;  // guards s_pool, and every pool that packets still hold
  std::shared_ptr<CPacketPool> s_pool;
};

ProcessPool& Process() {
  static auto& process = *new ProcessPool;
  return process;
}

constexpr uint32_t kHeapPageSize = 1024;
constexpr std::align_val_t kHeapAlignment{kHeapPageSize};

// The frame header's fields, by offset. Integers are little-endian.
constexpr uint32_t kStartCodeAt = 0;
constexpr uint32_t kTypeAt = 3;
constexpr uint32_t kLengthAt = 4;
constexpr uint32_t kTimeAt = 8;
constexpr uint32_t kMillisAt = 12;
constexpr uint32_t kCodecAt = 14;
constexpr uint32_t kChannelAt = 15;
constexpr uint32_t kWidthAt = 16;
constexpr uint32_t kHeightAt = 18;

constexpr uint32_t kStartCode = 0x010000;  // 00 00 01
constexpr uint8_t kTypeBias = 0xE0;
constexpr float kMaxFps = 63;
constexpr float kFpsSteps = 4;

bool IsSmartType(uint8_t type) {
  return type >= media::kFirstSmartFrame && type <= media::kLastSmartFrame;
}

}  // namespace

int32_t CPacket::CreatePool(uint32_t pages, uint32_t page_shift, int32_t kind) {
  CKYGuard guard(Process().s_poolmutex);
  if (Process().s_pool) return kWrongState;
  if (kind != 0) return kOutOfRange;
  auto pool = std::make_shared<CPacketPool>();
  const int32_t result = pool->memory.Create(pages, page_shift);
  if (result == kOk) Process().s_pool = std::move(pool);
  return result;
}

int32_t CPacket::DeletePool() {
  CKYGuard guard(Process().s_poolmutex);
  Process().s_pool.reset();
  return kOk;
}

void CPacket::DumpPackets(CKYString* text) {
  CKYString logged;
  CKYString& out = text ? *text : logged;
  {
    CKYGuard guard(Process().s_poolmutex);
    const auto& pool = Process().s_pool;
    if (!pool) return;
    out.Append("CPacketPool----> packetnum = %u, packetmax = %u, packetmaxlen = %u\n",
               pool->packets, pool->peak_packets, pool->largest_size);
    pool->memory.Dump(&out);
  }
  if (!text) KYDBG_Output(0, logged.GetBuffer(), logged.Length());
}

CPacket* CPacket::Acquire(uint32_t size, uint32_t tag) {
  auto* packet = new (std::nothrow) CPacket;
  if (!packet) return nullptr;
  packet->tag_ = tag;
  if (packet->TakeBuffer(size)) return packet;
  delete packet;
  return nullptr;
}

bool CPacket::TakeBuffer(uint32_t size) {
  CKYGuard guard(Process().s_poolmutex);
  const auto& pool = Process().s_pool;
  if (!pool) return size == 0 || TakeHeapBuffer(size);

  if (size > 0 && pool->memory.CreateBuffer(pages_, buffer_, size) != kOk) return false;
  size_ = size;
  pool_ = pool;
  pool->peak_packets = std::max(pool->peak_packets, ++pool->packets);
  pool->largest_size = std::max(pool->largest_size, size);
  return true;
}

bool CPacket::TakeHeapBuffer(uint32_t size) {
  const uint32_t last_byte = (size - 1) | (kHeapPageSize - 1);
  if (last_byte == UINT32_MAX) return false;
  size_ = last_byte + 1;
  buffer_ = static_cast<uint8_t*>(::operator new(size_, kHeapAlignment, std::nothrow));
  return buffer_ != nullptr;
}

CPacket::~CPacket() {
  if (pool_) {
    CKYGuard guard(Process().s_poolmutex);
    pool_->memory.DeleteBuffer(pages_, buffer_);
    --pool_->packets;
  } else {
    ::operator delete(buffer_, kHeapAlignment);
  }
}

uint32_t CPacket::AddRef() { return ++references_; }

uint32_t CPacket::Release() {
  const uint32_t count = --references_;
  if (count == 0) delete this;
  return count;
}

void CPacket::SetLength(uint32_t length) { length_ = std::min(length, size_); }

uint32_t CPacket::PutBuffer(const void* data, uint32_t size) {
  const uint32_t count = data ? std::min(size, size_ - length_) : 0;
  std::copy_n(static_cast<const uint8_t*>(data), count, buffer_ + length_);
  length_ += count;
  return count;
}

void CPacket::SetUserData(uint32_t index, uint32_t value) {
  if (index < user_data_.size()) user_data_[index] = value;
}

uint32_t CPacket::GetUserData(uint32_t index) const {
  return index < user_data_.size() ? user_data_[index] : 0;
}

void CPacket::SetUserByte(uint32_t index, uint8_t value) {
  user_data_[0] = (user_data_[0] & ~(0xFFu << 8 * index)) | uint32_t{value} << 8 * index;
}

uint32_t CPacket::LoadField(uint32_t offset, uint32_t width) const {
  uint32_t value = 0;
  if (const uint8_t* head = FrameGetHead()) {
    for (uint32_t i = 0; i < width; ++i) value |= uint32_t{head[offset + i]} << 8 * i;
  }
  return value;
}

void CPacket::StoreField(uint32_t offset, uint32_t width, uint32_t value) {
  if (uint8_t* head = FrameGetHead()) {
    for (uint32_t i = 0; i < width; ++i) head[offset + i] = static_cast<uint8_t>(value >> 8 * i);
  }
}

void CPacket::FrameInit() {
  if (FrameGetHead()) std::fill_n(buffer_, kFrameHeadSize, 0);
}

uint8_t* CPacket::FrameGetData() const {
  return FrameGetHead() ? buffer_ + kFrameHeadSize : nullptr;
}

void CPacket::FrameSetType(uint8_t type) {
  StoreField(kStartCodeAt, 3, kStartCode);
  StoreField(kTypeAt, 1, type + kTypeBias);
}

uint8_t CPacket::FrameGetType() const {
  return FrameGetHead() ? static_cast<uint8_t>(LoadField(kTypeAt, 1) - kTypeBias) : media::kNoFrame;
}

void CPacket::FrameSetLength(uint32_t length) { StoreField(kLengthAt, 4, length); }
uint32_t CPacket::FrameGetLength() const { return LoadField(kLengthAt, 4); }
uint32_t CPacket::FrameGetSize() const {
  return FrameGetHead() ? FrameGetLength() + kFrameHeadSize : 0;
}

void CPacket::FrameSetTime(const XrTIME* time, uint16_t ms) {
  if (!time) return;
  StoreField(kTimeAt, 4, *time);
  StoreField(kMillisAt, 2, ms);
}

void CPacket::FrameSetTime(const CKYTime& time) {
  XrTIME word = 0;
  time.GetTime(&word);
  FrameSetTime(&word, static_cast<uint16_t>(time.GetMS()));
}

void CPacket::FrameSetTime(const timeval* time) { FrameSetTime(CKYTime(time)); }

void CPacket::FrameGetTime(XrTIME* time, uint16_t* ms) const {
  if (!FrameGetHead()) return;
  if (time) *time = LoadField(kTimeAt, 4);
  if (ms) *ms = FrameGetMS();
}

void CPacket::FrameGetTime(CKYTime& time) const {
  const XrTIME word = LoadField(kTimeAt, 4);
  if (FrameGetHead()) time.SetTime(&word, FrameGetMS() % 1000);
}

XrTIME* CPacket::FrameGetTime() const {
  return FrameGetHead() ? reinterpret_cast<XrTIME*>(buffer_ + kTimeAt) : nullptr;
}

uint16_t CPacket::FrameGetMS() const { return LoadField(kMillisAt, 2); }

int64_t CPacket::FrameGetTimeStamp() const {
  const XrTIME word = LoadField(kTimeAt, 4);
  return FrameGetHead() ? CKYTime(&word, FrameGetMS()).GetTicks() : 0;
}

void CPacket::FrameSetCodec(uint8_t codec) { StoreField(kCodecAt, 1, codec); }
uint8_t CPacket::FrameGetCodec() const { return LoadField(kCodecAt, 1); }
void CPacket::FrameSetChannum(uint8_t channel) { StoreField(kChannelAt, 1, channel); }
uint8_t CPacket::FrameGetChnNum() const { return LoadField(kChannelAt, 1); }
void CPacket::FrameSetWidth(uint16_t width) { StoreField(kWidthAt, 2, width); }
uint16_t CPacket::FrameGetWidth() const { return LoadField(kWidthAt, 2); }
void CPacket::FrameSetHeight(uint16_t height) { StoreField(kHeightAt, 2, height); }
uint16_t CPacket::FrameGetHeight() const { return LoadField(kHeightAt, 2); }

void CPacket::FrameSetFPS(float fps) {
  FrameSetChannum(fps > 0 ? static_cast<uint8_t>(std::min(fps, kMaxFps) * kFpsSteps) : 0);
}

float CPacket::FrameGetFPS() const { return FrameGetChnNum() / kFpsSteps; }

bool CPacket::FrameIsKey() const {
  return FrameGetType() == media::kKeyFrame || FrameGetType() == media::kOtherKeyFrame;
}

bool CPacket::FrameIsVideo() const {
  const uint8_t type = FrameGetType();
  const bool video_type = type == media::kDeltaFrame || type == media::kKeyFrame ||
                          type == media::kViFrame || type == media::kDisposableFrame;
  return video_type && (FrameIsH264() || FrameIsH265());
}

bool CPacket::FrameIsAudio() const {
  return !IsSmartType(FrameGetType()) && FrameGetCodec() >= media::kFirstAudio &&
         FrameGetCodec() <= media::kLastAudio;
}

bool CPacket::FrameIsPicture() const { return FrameGetCodec() == media::kPicture; }
bool CPacket::FrameIsSmart() const {
  return FrameGetCodec() == media::kSmart || IsSmartType(FrameGetType());
}
bool CPacket::FrameIsCurrC() const { return FrameGetCodec() == media::kCurrC; }

bool CPacket::FrameIsH264() const {
  return FrameGetCodec() == media::kH264 ||
         (FrameGetCodec() & ~media::kFlagBits) == media::kH264WithFlags;
}

bool CPacket::FrameIsH265() const {
  return FrameGetCodec() == media::kH265 ||
         (FrameGetCodec() & ~media::kFlagBits) == media::kH265WithFlags;
}

bool CPacket::CodecHasFlags() const {
  return FrameGetCodec() >= media::kH264WithFlags && (FrameIsH264() || FrameIsH265());
}

bool CPacket::FrameIsVI() const { return CodecHasFlags() && FrameGetType() == media::kViFrame; }
bool CPacket::FrameHasVI() const {
  return CodecHasFlags() && (FrameGetCodec() & media::kHasViFlag);
}
uint8_t CPacket::FrameGetPBNum() const {
  return CodecHasFlags() ? FrameGetCodec() & media::kPbCountBits : 0;
}

void CPacket::Dump() const {
  if (!FrameGetHead()) return;
  CKYTime time(/*empty=*/true);
  FrameGetTime(time);
  uint8_t b[16] = {};  // zero where the buffer ends early
  std::copy_n(FrameGetData(), std::min<size_t>(size_ - kFrameHeadSize, sizeof b), b);
  KYPrintf(
      "Frame(%04d-%02d-%02d %02d:%02d:%02d.%03u), codec = %d, type = %d, fps = %.3f, len = %d, "
      "size = 0x%08x, (%02x %02x %02x %02x-%02x %02x %02x %02x) "
      "-----(%02x %02x %02x %02x %02x %02x %02x %02x)\n",
      time.GetYear(), time.GetMonth(), time.GetDay(), time.GetHour(), time.GetMinute(),
      time.GetSecond(), FrameGetMS(), FrameGetCodec(), FrameGetType(), FrameGetFPS(),
      FrameGetLength(), size_, b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10],
      b[11], b[12], b[13], b[14], b[15]);
}

}  // namespace zolbase
