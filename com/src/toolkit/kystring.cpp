#include "toolkit/kystring.h"

#include <algorithm>
#include <cinttypes>
#include <cstring>
#include <functional>
#include <string>
#include <utility>

#include "toolkit/format.h"
#include "toolkit/kybase64.h"
#include "toolkit/kylog.h"
#include "toolkit/kytime.h"

namespace zolbase {
namespace {

// Lengths are reported as signed 32-bit results.
constexpr uint64_t kMaxCapacity = INT32_MAX;
constexpr uint16_t kMaxGrowShift = 31;
constexpr uint16_t kScratchGrowShift = 12;
constexpr size_t kNowhere = std::string_view::npos;

// That many bytes, or the whole text for a count of 0.
std::string_view TextView(const char* text, uint32_t count = 0) {
  if (!text) return "";
  return {text, count ? count : std::strlen(text)};
}

// The same, but never past the text's end.
std::string_view TextPrefix(const char* text, uint32_t count) {
  uint32_t length = 0;
  while (length < count && text[length]) ++length;
  return TextView(text, length);
}

std::string_view RangeView(const char* begin, const char* end) {
  return {begin, begin && begin < end ? static_cast<size_t>(end - begin) : 0};
}

const char* PositionOr(std::string_view text, size_t offset, const char* otherwise) {
  return offset == kNowhere ? otherwise : text.data() + offset;
}

char* CloneView(std::string_view bytes) {
  char* clone = static_cast<char*>(ZOLMalloc(bytes.size() + 1));
  if (clone) clone[bytes.copy(clone, bytes.size())] = '\0';
  return clone;
}

void ChangeCase(char* text, uint32_t length, char from_a, char to_a) {
  std::for_each(text, text + length, [=](char& ch) {
    if (ch >= from_a && ch <= from_a + ('z' - 'a')) ch = static_cast<char>(ch - from_a + to_a);
  });
}

}  // namespace

CKYString::CKYString(uint16_t max_size, uint16_t grow_shift)
    : grow_shift_(std::min(grow_shift, kMaxGrowShift)), max_size_(max_size) {}

CKYString::CKYString(const char* text) : grow_shift_(0) { AppendSTR(text); }

CKYString::CKYString(const CKYString& other) : CKYObject(other), grow_shift_(0) {
  AppendView(other.View());
}

CKYString::~CKYString() { ZOLFree(buffer_); }

void CKYString::Dump() const {
  if (buffer_) KYPrintf("CKYString = %s\n", buffer_);
}

char CKYString::operator[](int32_t index) const {
  return index >= 0 && static_cast<uint32_t>(index) < length_ ? buffer_[index] : '\0';
}

bool CKYString::Reserve(size_t count) {
  const uint64_t new_length = uint64_t{length_} + count;
  if (new_length < capacity_) return true;
  const uint64_t capacity = ((new_length >> grow_shift_) + 1) << grow_shift_;
  if (capacity > (max_size_ ? max_size_ : kMaxCapacity)) return false;
  void* block = ZOLRealloc(buffer_, capacity);
  if (!block) return false;
  buffer_ = static_cast<char*>(block);
  capacity_ = static_cast<uint32_t>(capacity);
  SetLength(length_);
  return true;
}

void CKYString::SetLength(size_t length) {
  length_ = static_cast<uint32_t>(length);
  if (buffer_) buffer_[length_] = '\0';
}

int32_t CKYString::AppendView(std::string_view bytes) {
  if (bytes.empty()) return 0;
  // Growing may move the buffer, and with it bytes that are our own.
  const std::less<const char*> before;
  const bool own = !before(bytes.data(), buffer_) && before(bytes.data(), buffer_ + capacity_);
  const size_t offset = own ? bytes.data() - buffer_ : 0;
  if (!Reserve(bytes.size())) return kFailed;
  std::memmove(buffer_ + length_, own ? buffer_ + offset : bytes.data(), bytes.size());
  SetLength(length_ + bytes.size());
  return static_cast<int32_t>(bytes.size());
}

int32_t CKYString::Assign(std::string_view bytes) {
  CKYString fresh(max_size_, grow_shift_);
  const int32_t result = fresh.AppendView(bytes);
  if (result != kFailed) {
    std::swap(buffer_, fresh.buffer_);
    capacity_ = fresh.capacity_;
    length_ = fresh.length_;
  }
  return result;
}

int32_t CKYString::AllocBuffer(uint32_t count) {
  return count == 0 || Reserve(count) ? static_cast<int32_t>(count) : kFailed;
}

int32_t CKYString::Init(uint32_t count) {
  Empty(/*release=*/true);
  return AllocBuffer(count);
}

int32_t CKYString::AppendDAT(const void* data, uint32_t count) {
  return data ? AppendView({static_cast<const char*>(data), count}) : 0;
}

int32_t CKYString::AppendSTR(const char* text, uint32_t count) {
  return IsEmpty(text) ? 0 : AppendView(TextView(text, count));
}

int32_t CKYString::Append(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  const int32_t result = Append(arguments, format);
  va_end(arguments);
  return result;
}

// Formats aside first, since an argument may be this string's own content.
int32_t CKYString::Append(va_list arguments, const char* format) {
  const std::optional<std::string> text = FormatV(format, arguments);
  return text ? AppendView(*text) : kFailed;
}

int32_t CKYString::AppendChar(char ch, uint32_t count) {
  if (AllocBuffer(count) == kFailed) return kOutOfMemory;
  std::fill_n(buffer_ + length_, count, ch);
  SetLength(length_ + count);
  return static_cast<int32_t>(count);
}

int32_t CKYString::AppendTime(const CKYTime* time, int32_t) {
  return time ? time->ToString(this) : 0;
}

int32_t CKYString::AppendTime(uint64_t ms, int32_t mode) {
  const uint64_t seconds = ms / 1000;
  if (mode != 0) return Append("%" PRIu64 ".%03" PRIu64, seconds, ms % 1000);
  return Append("%02" PRIu64 ":%02" PRIu64 ":%02" PRIu64 ".%03" PRIu64, seconds / 3600,
                seconds / 60 % 60, seconds % 60, ms % 1000);
}

int32_t CKYString::operator<<(const CKYString* other) {
  return other ? AppendView(other->View()) : kFailed;
}

int32_t CKYString::operator<<(const CKYString& other) { return AppendView(other.View()); }

int32_t CKYString::operator<<(const char* text) { return AppendSTR(text); }

int32_t CKYString::operator=(const char* text) { return Assign(TextView(text)); }

int32_t CKYString::operator=(const CKYString& other) { return Assign(other.View()); }

int32_t CKYString::BASE64Encode(CKYString& out, const void* data, uint32_t count) {
  char* text = nullptr;
  uint32_t length = 0;
  if (!KYBASE64Encode(&text, &length, data, count)) return kFailed;
  const int32_t result = out.AppendDAT(text, length);
  ZOLFree(text);
  return result;
}

int32_t CKYString::BASE64Decode(CKYString& out, const char* text, uint32_t count) {
  char* copy = Clone(text, count);
  const int32_t size = KYBASE64DecodeExt(copy, copy);
  const int32_t result = size < 0 ? kFailed : out.AppendDAT(copy, size);
  ZOLFree(copy);
  return result;
}

void CKYString::Empty(bool release) {
  if (release) {
    ZOLFree(std::exchange(buffer_, nullptr));
    capacity_ = 0;
  }
  SetLength(0);
}

int32_t CKYString::Flush(int32_t count) {
  if (count < 0 || static_cast<uint32_t>(count) >= length_) {
    SetLength(0);
  } else {
    std::memmove(buffer_, buffer_ + count, length_ - count);
    SetLength(length_ - count);
  }
  return static_cast<int32_t>(length_);
}

int32_t CKYString::Add(int32_t count) {
  if (count < 1) return 0;
  if (static_cast<uint32_t>(count) > GetSpace()) return kFailed;
  SetLength(length_ + count);
  return static_cast<int32_t>(length_);
}

CKYString& CKYString::Replace(const char* old_text, const char* new_text) {
  if (IsEmpty(old_text) || !new_text || IsEmpty()) return *this;
  const std::string_view pattern = old_text;
  std::string_view rest = View();
  CKYString result(/*max_size=*/0, kScratchGrowShift);
  for (size_t found; (found = rest.find(pattern)) != kNowhere;) {
    if (result.AppendView(rest.substr(0, found)) < 0 || result.AppendSTR(new_text) < 0)
      return *this;
    rest.remove_prefix(found + pattern.size());
  }
  if (result.AppendView(rest) < 0) return *this;
  if (result.length_ <= length_ || Reserve(result.length_ - length_)) {
    SetLength(result.View().copy(buffer_, result.length_));
  }
  return *this;
}

void CKYString::ToUpper() { ChangeCase(buffer_, length_, 'a', 'A'); }

void CKYString::ToLower() { ChangeCase(buffer_, length_, 'A', 'a'); }

bool CKYString::EqualTo(const CKYString& other) const {
  return other.IsEmpty() ? IsEmpty() : TextView(buffer_) == TextView(other.buffer_);
}

bool CKYString::EqualTo(const char* text) const {
  return IsEmpty(text) ? IsEmpty() : TextView(buffer_) == text;
}

bool CKYString::operator==(const char* text) const { return text && buffer_ && View() == text; }

bool CKYString::operator!=(const char* text) const { return text && buffer_ && View() != text; }

char* CKYString::Clone() const { return IsEmpty() ? nullptr : CloneView(View()); }

char* CKYString::Clone(const CKYString& string) { return string.Clone(); }

char* CKYString::Clone(const char* text, uint32_t count) {
  return text ? CloneView(TextPrefix(text, count)) : nullptr;
}

void CKYString::Clone(char** held, const char* text, uint32_t count) {
  if (!held || (*held && text && TextPrefix(text, count) == *held)) return;
  ZOLFree(std::exchange(*held, Clone(text, count)));
}

bool CKYString::IsEqual(const char* a, const char* b) {
  return a && b ? std::strcmp(a, b) == 0 : a == b;
}

int32_t CKYString::Copy(char* dest, const char* src, int32_t size) {
  if (!dest || !src) return 0;
  const size_t length = size == 1 ? 0 : TextPrefix(src, size < 1 ? 0 : size - 1).size();
  std::memmove(dest, src, length);
  dest[length] = '\0';
  return static_cast<int32_t>(length);
}

const char* CKYString::Find(const char* pattern, const char* text, uint32_t count) {
  if (IsEmpty(pattern) || IsEmpty(text)) return nullptr;
  const std::string_view range = TextView(text, count);
  return PositionOr(range, range.find(pattern), nullptr);
}

const char* CKYString::ReverseFind(const char* pattern, const char* text, uint32_t count) {
  if (IsEmpty(pattern) || IsEmpty(text)) return nullptr;
  const std::string_view range = TextView(text, count);
  return PositionOr(range, range.rfind(pattern), nullptr);
}

const char* CKYString::TrimL(const char* text) {
  return text ? text + std::strspn(text, " ") : nullptr;
}

const char* CKYString::Find(char ch, const char* first, const char* last) {
  if (!first || first > last) return nullptr;
  return static_cast<const char*>(std::memchr(first, ch, last - first + 1));
}

const char* CKYString::TrimL(const char* first, const char* last, char ch) {
  while (first && first <= last && *first == ch) ++first;
  return first;
}

const char* CKYString::TrimR(const char* first, const char* last, char ch) {
  while (first && first <= last && *last == ch) --last;
  return last;
}

const char* CKYString::FindL(const char* begin, const char* end, const char* set) {
  if (!begin || IsEmpty(set)) return nullptr;
  if (!end) end = begin + std::strlen(begin);
  const std::string_view range = RangeView(begin, end);
  return PositionOr(range, range.find_first_of(set), end);
}

const char* CKYString::TrimL(const char* begin, const char* end, const char* set) {
  if (IsEmpty(set)) return begin;
  const std::string_view range = RangeView(begin, end);
  return PositionOr(range, range.find_first_not_of(set), nullptr);
}

const char* CKYString::TrimR(const char* begin, const char* end, const char* set) {
  if (IsEmpty(set)) return end;
  const size_t last = RangeView(begin, end).find_last_not_of(set);
  return last == kNowhere ? begin : begin + last + 1;
}

bool CKYString::Compare(const char* begin, const char* end, const char* text) {
  return begin && text && RangeView(begin, end).substr(0, std::strlen(text)) == text;
}

}  // namespace zolbase
