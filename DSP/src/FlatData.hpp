// Flat-data records: the only form in which the host talks to the skeleton
// on the signal processor. Every record starts with a size-and-tag header,
// starts 8-byte aligned, has a size that is a multiple of 8 and may hold
// whole records back to back. Fields are little-endian fixed-width values.
#pragma once

#include <cstdint>
#include <optional>

#include "api/UmeOpConfig.h"

namespace ume::dsp {

struct FlatDataHeader {
  uint32_t size;  // whole record, nested records included; a multiple of 8
  uint32_t tag;   // FlatDataTag
};
static_assert(sizeof(FlatDataHeader) == 8, "flat-data header layout");

// Tags 2, 4, 15 and 16 are never written.
enum class FlatDataTag : uint32_t {
  Context = 1,
  ContextConfig = 3,
  Graph = 5,
  Tensor = 6,
  ExecuteTensor = 7,
  Op = 8,
  Execute = 9,  // the execute request and its input and output lists
  GraphDeinit = 10,
  BackendInit = 11,
  OpPackage = 12,
  BackendTerminate = 13,
  LoadBinary = 14,
  ErrorReport = 17,
  SkelLogLevel = 18,
  ProfileLevel = 19,
  ExecuteProfile = 20,
  DeinitProfile = 21,
  FinalizeResponse = 22,
  DeinitResponse = 23,
  PerfSettings = 24,
  DestroyPerfContext = 25,
  GraphBinaryRequest = 26,
  GraphBinary = 27,
  GraphBinarySizeRequest = 28,
  GraphBinarySize = 29,
  OpConfig = 30,
};

// True for the tags a record may carry.
bool isFlatDataTag(uint32_t tag);

constexpr uint32_t kFlatAlignment = 8;

// Sizes of the records whose size does not depend on their contents.
constexpr uint32_t kBackendInitRecordBytes = 16;
constexpr uint32_t kBackendTerminateRecordBytes = 8;
constexpr uint32_t kGraphDeinitRecordBytes = 144;
constexpr uint32_t kErrorReportRecordBytes = 272;  // inside the finalize and deinit responses
constexpr uint32_t kOpValidationReportBytes = 16;  // the reply of op-package validation
constexpr uint32_t kSkelLogLevelRecordBytes = 16;
constexpr uint32_t kProfileLevelRecordBytes = 32;
constexpr uint32_t kFinalizeResponseBytes = 320;
constexpr uint32_t kPerfSettingsRecordBytes = 104;
constexpr uint32_t kDestroyPerfContextRecordBytes = 104;
constexpr uint32_t kGraphBinaryRequestBytes = 144;
constexpr uint32_t kGraphBinarySizeRequestBytes = 144;
constexpr uint32_t kGraphBinarySizeReplyBytes = 16;

// Where the finalize and deinit responses hold their nested records.
constexpr uint32_t kResponseErrorReportOffset = 8;
constexpr uint32_t kResponseProfileOffset = 288;

// Fixed name fields: truncated to size - 1 characters plus NUL.
constexpr uint32_t kOpNameFieldBytes = 64;  // op, op type and op package names
constexpr uint32_t kGraphNameFieldBytes = 128;

// Record sizes are computed in 64 bits: a sum that does not fit a u32 size
// field is refused by the caller instead of wrapping to a short buffer.
constexpr uint64_t roundUpToFlatAlignment(uint64_t bytes) {
  return (bytes + (kFlatAlignment - 1)) & ~uint64_t{kFlatAlignment - 1};
}

// 56 + 8 per scale-offset pair + 4 per dimension + data bytes, rounded up.
constexpr uint64_t tensorRecordBytes(uint64_t scaleOffsetPairs, uint64_t rank, uint64_t dataBytes) {
  return roundUpToFlatAlignment(56 + 8 * scaleOffsetPairs + 4 * rank + dataBytes);
}

// (27 + inputs + outputs + 11 per param) eight-byte words.
constexpr uint64_t opRecordBytes(uint64_t inputs, uint64_t outputs, uint64_t params) {
  return (27 + inputs + outputs + 11 * params) * 8;
}

// 16 + 16 per entry.
constexpr uint64_t contextConfigRecordBytes(uint64_t entries) { return 16 + 16 * entries; }

// The size as a record's u32 size field, or nothing when it does not fit.
std::optional<uint32_t> flatSizeField(uint64_t bytes);

inline bool isFlatAligned(const void* address) { return reinterpret_cast<uintptr_t>(address) % kFlatAlignment == 0; }

// The checks every self-writing object makes before it writes.
enum class FlatBufferCheck { Ok, NullBuffer, Misaligned, WrongSize };
FlatBufferCheck checkFlatBuffer(const void* buffer, uint32_t size, uint32_t expectedSize);

// Logs the standard refusal line of a failed check at error level.
void logFlatBufferRefusal(FlatBufferCheck check);

// Host objects that serialise themselves as one record (context, graph, op,
// tensor). The caller asks for the size first and passes exactly that size.
class IFlatData {
public:
  virtual ~IFlatData() = default;
  virtual uint32_t getFlatDataSize() const = 0;
  // 0 on success; non-zero, with nothing written, when the buffer is refused.
  virtual uint32_t writeFlatData(void* buffer, uint32_t size) = 0;
  // No caller uses it; kept so every implementation answers the same slot.
  virtual uint32_t reservedFlatDataOp() = 0;
};

// Fills one record. The constructor zeroes the whole record, so padding,
// reserved words and the bytes after a name's NUL never carry stale memory
// to the remote side. A write outside the record is not done and marks the
// writer failed; writers check ok() before they hand the record over.
class FlatWriter {
public:
  FlatWriter(void* record, uint32_t size);

  void header(FlatDataTag tag) { header(size(), tag); }
  void header(uint32_t recordSize, FlatDataTag tag, uint32_t offset = 0);
  void u32(uint32_t offset, uint32_t value);
  void i32(uint32_t offset, int32_t value) { u32(offset, static_cast<uint32_t>(value)); }
  void u64(uint32_t offset, uint64_t value);
  void f32(uint32_t offset, float value);
  void bytes(uint32_t offset, const void* source, uint32_t count);
  // Truncating copy into a fixed field: at most fieldBytes - 1 characters.
  void name(uint32_t offset, uint32_t fieldBytes, const char* text);

  uint8_t* at(uint32_t offset) const { return m_record + offset; }
  uint32_t size() const { return m_size; }
  bool ok() const { return m_ok; }

private:
  bool fits(uint32_t offset, uint64_t count);

  uint8_t* m_record;
  uint32_t m_size;
  bool m_ok = true;
};

// A parameter scalar's 16 bytes: the data type, 4 bytes left 0 (the
// application's padding bytes are never sent), then the 8-byte value.
void writeScalarValue(FlatWriter& writer, uint32_t offset, const Ume_Scalar_t& scalar);

// Copies min(destinationSize, sourceSize) bytes and returns that count;
// nothing (0) when either pointer is null or either size is 0.
uint32_t boundedCopy(void* destination, uint32_t destinationSize, const void* source, uint32_t sourceSize);

// Little-endian reads of reply fields.
uint32_t loadU32(const void* record, uint32_t offset);
uint64_t loadU64(const void* record, uint32_t offset);

}  // namespace ume::dsp
