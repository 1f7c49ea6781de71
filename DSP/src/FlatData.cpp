/*
 * Shared helpers for the record writers. isFlatDataTag and the buffer checks decide what may be
 * written. FlatWriter zeroes a record and then writes little-endian fields, checking each write
 * against the record size. boundedCopy and the load functions move and read reply data. A writer
 * keeps a single ok flag that any refused write clears, so callers test it once after all their
 * writes.
 */
#include "DSP/src/FlatData.hpp"

#include <cstring>

#include "DSP/src/DspLog.hpp"
#include "DSP/src/DspStrings.hpp"

namespace ume::dsp {

bool isFlatDataTag(uint32_t tag) {
  switch (tag) {
    case 2:
    case 4:
    case 15:
    case 16: return false;
    // Tags 1 to 30 pass except the four unused ones. For example, 17 passes, while 15, 0 and 31 do
    // not.
    default: return tag >= 1 && tag <= static_cast<uint32_t>(FlatDataTag::OpConfig);
  }
}

std::optional<uint32_t> flatSizeField(uint64_t bytes) {
  // A size above UINT32_MAX is refused instead of being truncated into the u32 field.
  if (bytes > UINT32_MAX) return std::nullopt;
  return static_cast<uint32_t>(bytes);
}

FlatBufferCheck checkFlatBuffer(const void* buffer, uint32_t size, uint32_t expectedSize) {
  if (buffer == nullptr) return FlatBufferCheck::NullBuffer;
  if (!isFlatAligned(buffer)) return FlatBufferCheck::Misaligned;
  if (size != expectedSize) return FlatBufferCheck::WrongSize;
  return FlatBufferCheck::Ok;
}

void logFlatBufferRefusal(FlatBufferCheck check) {
  switch (check) {
    case FlatBufferCheck::NullBuffer: UME_DSP_LOGE("buffer is NULL\n"); break;
    case FlatBufferCheck::Misaligned: UME_DSP_LOGE("buffer is not 8 byte aligned\n"); break;
    case FlatBufferCheck::WrongSize: UME_DSP_LOGE("incorrect buffer size\n"); break;
    case FlatBufferCheck::Ok: break;
  }
}

FlatWriter::FlatWriter(void* record, uint32_t size) : m_record(static_cast<uint8_t*>(record)), m_size(size) {
  // A null record leaves size 0 and ok false. Every later write that needs bytes then fails its
  // fit check and nothing is touched.
  if (m_record == nullptr) {
    m_size = 0;
    m_ok = false;
    return;
  }
  std::memset(m_record, 0, m_size);
}

bool FlatWriter::fits(uint32_t offset, uint64_t count) {
  // Sums in 64 bits so an offset near 2^32 cannot wrap past the check. With size 16, offset 12 and
  // count 4 fits, but count 8 does not.
  if (uint64_t{offset} + count <= m_size) return true;
  m_ok = false;
  return false;
}

void FlatWriter::header(uint32_t recordSize, FlatDataTag tag, uint32_t offset) {
  if (!fits(offset, sizeof(FlatDataHeader))) return;
  u32(offset, recordSize);
  u32(offset + 4, static_cast<uint32_t>(tag));
}

void FlatWriter::u32(uint32_t offset, uint32_t value) {
  if (!fits(offset, 4)) return;
  for (int i = 0; i < 4; ++i) m_record[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

void FlatWriter::u64(uint32_t offset, uint64_t value) {
  if (!fits(offset, 8)) return;
  for (int i = 0; i < 8; ++i) m_record[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

void FlatWriter::f32(uint32_t offset, float value) {
  uint32_t bits = 0;
  // The float's bit pattern, copied with memcpy, is sent as a little-endian u32.
  std::memcpy(&bits, &value, sizeof bits);
  u32(offset, bits);
}

void FlatWriter::bytes(uint32_t offset, const void* source, uint32_t count) {
  // An empty copy is done even with a null source and does not clear ok.
  if (count == 0) return;
  if (source == nullptr || !fits(offset, count)) {
    m_ok = false;
    return;
  }
  std::memcpy(m_record + offset, source, count);
}

void FlatWriter::name(uint32_t offset, uint32_t fieldBytes, const char* text) {
  // A zero-byte field is skipped without clearing ok. strlcpy keeps at most fieldBytes - 1
  // characters and terminates them.
  if (fieldBytes == 0 || !fits(offset, fieldBytes)) return;
  strlcpy(reinterpret_cast<char*>(m_record + offset), text, fieldBytes);
}

void writeScalarValue(FlatWriter& writer, uint32_t offset, const Ume_Scalar_t& scalar) {
  static_assert(sizeof(Ume_Scalar_t) == 16, "scalar layout");
  writer.u32(offset, static_cast<uint32_t>(scalar.dataType));
  // Only bytes 8 to 15 of the scalar are sent; bytes 4 to 7 keep the constructor's zero.
  writer.bytes(offset + 8, reinterpret_cast<const uint8_t*>(&scalar) + 8, 8);
}

uint32_t boundedCopy(void* destination, uint32_t destinationSize, const void* source, uint32_t sourceSize) {
  if (destination == nullptr || source == nullptr || destinationSize == 0 || sourceSize == 0) return 0;
  // For example, a destination of 8 and a source of 12 copies 8 bytes and returns 8.
  const uint32_t count = destinationSize < sourceSize ? destinationSize : sourceSize;
  std::memcpy(destination, source, count);
  return count;
}

uint32_t loadU32(const void* record, uint32_t offset) {
  const auto* p = static_cast<const uint8_t*>(record) + offset;
  uint32_t value = 0;
  // Builds the value from the highest byte down, so bytes 01 00 00 00 read as 1 on any host.
  for (int i = 3; i >= 0; --i) value = (value << 8) | p[i];
  return value;
}

uint64_t loadU64(const void* record, uint32_t offset) {
  // Low word first: a u64 field is two little-endian u32 values.
  return uint64_t{loadU32(record, offset)} | (uint64_t{loadU32(record, offset + 4)} << 32);
}

}  // namespace ume::dsp
