#pragma once

#include <cstdarg>
#include <cstdint>
#include <string_view>

#include "toolkit/kyobject.h"

namespace zolbase {

class CKYTime;

// A growable string of bytes, always followed by a zero, and helpers for C strings. Its capacity
// stays below 2 GiB. An argument may point into the string itself. One thread at a time.
class ZOL_API CKYString : public CKYObject {
 public:
  // The capacity never exceeds max_size (0 for no limit) and grows in steps of 2^grow_shift bytes.
  CKYString() = default;
  explicit CKYString(uint16_t max_size, uint16_t grow_shift = kDefaultGrowShift);
  // These two have no limit and grow by exactly what is needed.
  CKYString(const char* text);
  CKYString(const CKYString& other);
  ~CKYString() override;

  // Logs the content.
  virtual void Dump() const;

  // Null until something has been allocated.
  char* GetBuffer() { return buffer_; }
  const char* GetBuffer() const { return buffer_; }
  std::string_view View() const { return {buffer_ ? buffer_ : "", length_}; }
  uint32_t Length() const { return length_; }
  // The capacity.
  uint32_t Size() const { return capacity_; }
  bool IsEmpty() const { return length_ == 0; }
  // The bytes that may be written after the content; see Add.
  uint32_t GetSpace() const { return buffer_ ? capacity_ - length_ - 1 : 0; }
  // 0 outside the content.
  char operator[](int32_t index) const;

  // Makes room for that many more bytes. Returns their number, or kFailed.
  int32_t AllocBuffer(uint32_t count);
  // Frees the buffer, then AllocBuffer.
  int32_t Init(uint32_t count);

  // Appending and assigning return the number of bytes added: 0 for a null or empty argument, and
  // kFailed, with the string unchanged, when there is no room.
  int32_t AppendDAT(const void* data, uint32_t count);
  // A count of 0 means the whole text.
  int32_t AppendSTR(const char* text, uint32_t count = 0);
  int32_t Append(const char* format, ...) ZOL_PRINTF(2, 3);
  int32_t Append(va_list arguments, const char* format) ZOL_PRINTF(3, 0);
  // kOutOfMemory when there is no room.
  int32_t AppendChar(char ch, uint32_t count = 1);
  // As CKYTime::ToString; the second argument has no effect.
  int32_t AppendTime(const CKYTime* time, int32_t = 0);
  // A duration: "25:01:01.001" in mode 0, else "90061.001".
  int32_t AppendTime(uint64_t ms, int32_t mode);
  int32_t operator+=(const char* text) { return AppendSTR(text); }
  // kFailed for a null pointer.
  virtual int32_t operator<<(const CKYString* other);
  virtual int32_t operator<<(const CKYString& other);
  virtual int32_t operator<<(const char* text);
  // The buffer is made anew, within this string's own limit and steps.
  int32_t operator=(const char* text);
  int32_t operator=(const CKYString& other);

  // Append the result to `out` and return its length, or kFailed. A count of 0 decodes the whole
  // text.
  static int32_t BASE64Encode(CKYString& out, const void* data, uint32_t count);
  static int32_t BASE64Decode(CKYString& out, const char* text, uint32_t count = 0);

  // With `release` the buffer is freed as well.
  void Empty(bool release = false);
  // Removes the first bytes, or all for a negative count. Returns the new length.
  int32_t Flush(int32_t count);
  // Takes in bytes that the caller has written after the content. Returns the new length, 0 for a
  // count below 1, or kFailed for more than GetSpace.
  int32_t Add(int32_t count);
  // Replaces every occurrence, left to right. Nothing changes when the result has no room.
  CKYString& Replace(const char* old_text, const char* new_text);
  // Only ASCII letters change.
  void ToUpper();
  void ToLower();

  // Compare as C strings; null counts as empty.
  bool EqualTo(const CKYString& other) const;
  bool EqualTo(const char* text) const;
  // Compare every byte. Both are false for a null text, and while there is no buffer.
  bool operator==(const char* text) const;
  bool operator!=(const char* text) const;

  // Clones are released with ZOLFree. The clone of an empty CKYString, or of a null text, is null.
  char* Clone() const;
  static char* Clone(const CKYString& string);
  // At most `count` bytes; 0 means the whole text.
  static char* Clone(const char* text, uint32_t count = 0);
  // Frees *held and stores the clone there, unless the two are equal.
  static void Clone(char** held, const char* text, uint32_t count = 0);

  static bool IsEmpty(const char* text) { return !text || !*text; }
  // Null equals only null.
  static bool IsEqual(const char* a, const char* b);
  // Copies what fits into `size` bytes (all for a size below 1) and a zero. Returns the length.
  static int32_t Copy(char* dest, const char* src, int32_t size = 0);

  // The first or last occurrence in `count` bytes (0 for the whole text), or null.
  static const char* Find(const char* pattern, const char* text, uint32_t count = 0);
  static const char* ReverseFind(const char* pattern, const char* text, uint32_t count = 0);
  // Skips spaces.
  static const char* TrimL(const char* text);

  // The helpers that take one character include `last` in their range.
  // The first position that holds it, or null.
  static const char* Find(char ch, const char* first, const char* last);
  // The first position that does not hold it, or the one after the range.
  static const char* TrimL(const char* first, const char* last, char ch);
  // The last position that does not hold it, or the one before the range.
  static const char* TrimR(const char* first, const char* last, char ch);

  // The helpers that take a set or a text exclude `end` from their range.
  // The first position in the set, or `end` (null for the text's end); null for an empty set.
  static const char* FindL(const char* begin, const char* end, const char* set);
  // The first position outside the set, or null; `begin` for an empty set.
  static const char* TrimL(const char* begin, const char* end, const char* set);
  // The position after the last byte outside the set, or `begin`.
  static const char* TrimR(const char* begin, const char* end, const char* set);
  // Whether the range starts with the text.
  static bool Compare(const char* begin, const char* end, const char* text);

 private:
  static constexpr uint16_t kDefaultGrowShift = 5;

  bool Reserve(size_t count);
  int32_t AppendView(std::string_view bytes);
  int32_t Assign(std::string_view bytes);
  void SetLength(size_t length);

  char* buffer_ = nullptr;
  uint32_t capacity_ = 0;
  uint32_t length_ = 0;
  uint16_t grow_shift_ = kDefaultGrowShift;
  uint16_t max_size_ = 0;
};

}  // namespace zolbase
