#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace zolcloud {

using Bytes = std::vector<uint8_t>;

// Bytes that belong to someone else, who keeps them alive while the view is in use.
class ByteView {
 public:
  constexpr ByteView() = default;
  ByteView(const void* data, size_t size) : data_(static_cast<const uint8_t*>(data)), size_(size) {}
  ByteView(const Bytes& bytes) : ByteView(bytes.data(), bytes.size()) {}
  explicit ByteView(std::string_view text) : ByteView(text.data(), text.size()) {}

  const uint8_t* data() const { return data_; }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const uint8_t* begin() const { return data_; }
  const uint8_t* end() const { return data_ + size_; }
  uint8_t operator[](size_t index) const { return data_[index]; }

  // As much of the given range as lies inside this view.
  ByteView Sub(size_t offset, size_t count = SIZE_MAX) const {
    offset = std::min(offset, size_);
    return {data_ + offset, std::min(count, size_ - offset)};
  }

  std::string_view AsText() const { return {reinterpret_cast<const char*>(data_), size_}; }

  // The text in a fixed-width field: up to its first zero, or the whole field.
  std::string_view TextField(size_t offset, size_t width) const {
    const std::string_view field = Sub(offset, width).AsText();
    return field.substr(0, field.find('\0'));
  }

 private:
  const uint8_t* data_ = nullptr;
  size_t size_ = 0;
};

// Integers on the wire. The caller has checked that the bytes are there.
inline uint16_t LoadLe16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
inline uint32_t LoadLe32(const uint8_t* p) { return LoadLe16(p) | uint32_t{LoadLe16(p + 2)} << 16; }
inline uint16_t LoadBe16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
inline uint32_t LoadBe32(const uint8_t* p) { return uint32_t{LoadBe16(p)} << 16 | LoadBe16(p + 2); }

inline void StoreLe16(uint8_t* p, uint16_t value) {
  p[0] = static_cast<uint8_t>(value);
  p[1] = static_cast<uint8_t>(value >> 8);
}
inline void StoreLe32(uint8_t* p, uint32_t value) {
  StoreLe16(p, static_cast<uint16_t>(value));
  StoreLe16(p + 2, static_cast<uint16_t>(value >> 16));
}
inline void StoreBe16(uint8_t* p, uint16_t value) {
  p[0] = static_cast<uint8_t>(value >> 8);
  p[1] = static_cast<uint8_t>(value);
}
inline void StoreBe32(uint8_t* p, uint32_t value) {
  StoreBe16(p, static_cast<uint16_t>(value >> 16));
  StoreBe16(p + 2, static_cast<uint16_t>(value));
}

// Fills a fixed-width field with as much of the text as leaves room for a zero, then zeros.
inline void StoreTextField(uint8_t* p, size_t width, std::string_view text) {
  const size_t length = std::min(text.size(), width - 1);
  std::fill(std::copy_n(text.begin(), length, p), p + width, 0);
}

}  // namespace zolcloud
