// Bounds-checked reads of little-endian fields from a record buffer. A read
// outside the view throws MalformedRecord, which the skeleton turns into a
// status; nothing is read past a buffer the host handed over.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>

namespace ume::dspskel {

class MalformedRecord : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

[[noreturn]] void malformed(const char* format, ...) __attribute__((format(printf, 1, 2)));

class ByteView {
public:
  ByteView() = default;
  ByteView(const void* data, size_t size) : data_(static_cast<const uint8_t*>(data)), size_(data ? size : 0) {}

  const uint8_t* data() const { return data_; }
  size_t size() const { return size_; }

  void require(size_t offset, size_t length, const char* what) const {
    if (offset > size_ || length > size_ - offset) {
      malformed("%s at offset %zu (%zu bytes) lies outside the %zu-byte record", what, offset, length, size_);
    }
  }
  uint32_t u32(size_t offset, const char* what) const {
    require(offset, 4, what);
    uint32_t value;
    std::memcpy(&value, data_ + offset, 4);
    return value;
  }
  uint64_t u64(size_t offset, const char* what) const {
    require(offset, 8, what);
    uint64_t value;
    std::memcpy(&value, data_ + offset, 8);
    return value;
  }
  // A fixed-size name field that must hold its NUL.
  std::string name(size_t offset, size_t width, const char* what) const {
    require(offset, width, what);
    const void* nul = std::memchr(data_ + offset, 0, width);
    if (nul == nullptr) malformed("%s has no terminating NUL within %zu bytes", what, width);
    return std::string(reinterpret_cast<const char*>(data_ + offset));
  }
  ByteView sub(size_t offset, size_t length, const char* what) const {
    require(offset, length, what);
    return ByteView(data_ + offset, length);
  }

private:
  const uint8_t* data_ = nullptr;
  size_t size_ = 0;
};

// A buffer the skeleton writes into (a reply), with the same bounds rule.
class MutableView {
public:
  MutableView() = default;
  MutableView(void* data, size_t size) : data_(static_cast<uint8_t*>(data)), size_(data ? size : 0) {}
  uint8_t* data() const { return data_; }
  size_t size() const { return size_; }
  ByteView view() const { return ByteView(data_, size_); }
  void putU32(size_t offset, uint32_t value) const { put(offset, &value, 4); }
  void putU64(size_t offset, uint64_t value) const { put(offset, &value, 8); }
  void put(size_t offset, const void* source, size_t length) const {
    view().require(offset, length, "reply field");
    std::memcpy(data_ + offset, source, length);
  }

private:
  uint8_t* data_ = nullptr;
  size_t size_ = 0;
};

}  // namespace ume::dspskel
