/*
 * Wraps the service library's Soc_GetCapability call. getSocCapability keeps retrying with the
 * size the library asks for until it gets an answer, gets another failure, or passes 64 KiB. The
 * typed readers then decode that byte answer. A scalar is one 8-byte little-endian word, a vector
 * is an 8-byte count followed by one 8-byte word per element, and a string runs to its first zero
 * byte. Each reader writes its output only after the whole answer has been checked, and reports a
 * failure only through the optional error pointer.
 */
#include "common/soc/SocCapability.hpp"

#include <algorithm>
#include <cstring>

namespace ume::soc {

namespace {

// Scalars are asked for in exactly 8 bytes; vectors and strings start at 32 bytes and grow through
// the retry in getSocCapability.
constexpr uint64_t kScalarAnswerSize = 8;
constexpr uint64_t kVariableAnswerSize = 32;
// No capability answer comes near this; a library that keeps asking for
// more is not followed further.
constexpr uint64_t kMaxAnswerSize = 64 * 1024;

CapabilityAnswer failure(const char* error) {
  CapabilityAnswer answer;
  answer.error = error;
  return answer;
}

// Always returns false, so callers can write return fail(...); the text is stored only when a
// destination was given.
bool fail(const char** error, const char* text) {
  if (error != nullptr) *error = text;
  return false;
}

// Little-endian decode of the eight bytes at offset; the caller must already know that offset + 8
// lies within bytes.
uint64_t readU64(const std::vector<uint8_t>& bytes, size_t offset) {
  uint64_t value = 0;
  for (size_t i = 0; i < 8; ++i) value |= static_cast<uint64_t>(bytes[offset + i]) << (8 * i);
  return value;
}

// The 8-byte answer of a scalar capability.
bool readScalar(SocGetCapabilityFn fn, uint32_t category, uint32_t subId, uint64_t& raw, const char** error) {
  CapabilityAnswer answer = getSocCapability(fn, category, subId, kScalarAnswerSize);
  if (!answer.ok()) return fail(error, answer.error);
  // Any other length, shorter or longer, is a failure, so a scalar answer is exactly one word.
  if (answer.bytes.size() != kScalarAnswerSize) return fail(error, "Result buffer size mismatch");
  raw = readU64(answer.bytes, 0);
  return true;
}

}  // namespace

CapabilityAnswer getSocCapability(SocGetCapabilityFn fn, uint32_t category, uint32_t subId, uint64_t initialSize) {
  if (fn == nullptr) return failure("SoCServiceUtils not loaded");
  uint64_t bufferSize = initialSize;
  // Each round allocates a fresh zeroed buffer of the current size. Example: asked with 32, the
  // library answers status 4 with size 48, so the next round passes 48.
  for (;;) {
    if (bufferSize > kMaxAnswerSize) return failure("capability answer too large");
    std::vector<uint8_t> buffer(static_cast<size_t>(bufferSize), 0);
    uint64_t size = bufferSize;
    const uint32_t status = fn(category, subId, buffer.data(), &size);
    if (status == kSocStatusOk) {
      // The library wrote at most the buffer; anything it claims beyond
      // that reads as zero bytes.
      buffer.resize(static_cast<size_t>(std::min(size, kMaxAnswerSize)), 0);
      CapabilityAnswer answer;
      answer.bytes = std::move(buffer);
      return answer;
    }
    if (status != kSocStatusBufferTooSmall) return failure("GetCapability failed");
    // A too-small answer must ask for strictly more than it was given, so the loop always grows
    // and stops at kMaxAnswerSize at the latest.
    if (size <= bufferSize) return failure("INSUFFICIENT_SIZE despite matching size");
    bufferSize = size;
  }
}

bool readSocCapabilityValue(SocGetCapabilityFn fn, uint32_t category, uint32_t subId, uint32_t& value,
                            const char** error) {
  uint64_t raw = 0;
  if (!readScalar(fn, category, subId, raw, error)) return false;
  // Keeps only the low 32 bits of the 8-byte word.
  value = static_cast<uint32_t>(raw);
  return true;
}

bool readSocCapabilityValue(SocGetCapabilityFn fn, uint32_t category, uint32_t subId, int32_t& value,
                            const char** error) {
  uint32_t raw = 0;
  if (!readSocCapabilityValue(fn, category, subId, raw, error)) return false;
  // Reinterprets the low 32 bits, so a word holding 0xFFFFFFFF gives -1.
  value = static_cast<int32_t>(raw);
  return true;
}

bool readSocCapabilityValue(SocGetCapabilityFn fn, uint32_t category, uint32_t subId, bool& value, const char** error) {
  uint64_t raw = 0;
  if (!readScalar(fn, category, subId, raw, error)) return false;
  // Any nonzero word counts as true.
  value = raw != 0;
  return true;
}

bool readSocCapabilityValue(SocGetCapabilityFn fn, uint32_t category, uint32_t subId, uint64_t& value,
                            const char** error) {
  return readScalar(fn, category, subId, value, error);
}

bool readSocCapabilityVector(SocGetCapabilityFn fn, uint32_t category, uint32_t subId, std::vector<int32_t>& value,
                             const char** error) {
  CapabilityAnswer answer = getSocCapability(fn, category, subId, kVariableAnswerSize);
  if (!answer.ok()) return fail(error, answer.error);
  const std::vector<uint8_t>& bytes = answer.bytes;
  if (bytes.size() < 8) return fail(error, "bad vector format");
  const uint64_t count = readU64(bytes, 0);
  const uint64_t available = (bytes.size() - 8) / 8;
  // The count is checked against the whole elements present before the exact-size test, so a huge
  // count cannot overflow 8 * count. Example: 24 bytes hold at most 2 elements; count 2 passes,
  // count 3 fails here, and count 1 fails the next test.
  if (count > available) return fail(error, "vector buffer is too small");
  if (bytes.size() != 8 + 8 * count) return fail(error, "vector buffer does not match expected size");
  std::vector<int32_t> list;
  for (uint64_t i = 0; i < count; ++i)
    list.push_back(static_cast<int32_t>(static_cast<uint32_t>(readU64(bytes, 8 + 8 * i))));
  value = std::move(list);
  return true;
}

bool readSocCapabilityString(SocGetCapabilityFn fn, uint32_t category, uint32_t subId, std::string& value,
                             const char** error) {
  CapabilityAnswer answer = getSocCapability(fn, category, subId, kVariableAnswerSize);
  if (!answer.ok()) return fail(error, answer.error);
  const std::vector<uint8_t>& bytes = answer.bytes;
  if (bytes.empty()) return fail(error, "missing null terminator");
  // Bytes after the first zero are ignored; an answer with no zero byte anywhere is refused.
  const void* zero = std::memchr(bytes.data(), 0, bytes.size());
  if (zero == nullptr) return fail(error, "missing null terminator");
  value.assign(reinterpret_cast<const char*>(bytes.data()), static_cast<const uint8_t*>(zero) - bytes.data());
  return true;
}

}  // namespace ume::soc
