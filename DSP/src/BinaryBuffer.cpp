/*
 * Reads and writes the context blob as a sequence of 8-byte-aligned little-endian fields.
 * BinaryBuffer is a cursor with two modes. With no buffer it only adds up padded sizes, so a
 * writer can measure the blob first. With a buffer, every field is checked by fits() before
 * advance() moves past it. UmeBinaryBuffer builds the blob's versions, ContextMeta, op-name maps,
 * tensor infos and graph records on those primitives. Each write method lays fields out in the
 * same order its read method expects. readContextBlob reads a whole blob in that order.
 */
#include "DSP/src/BinaryBuffer.hpp"

#include <cstring>
#include <limits>

#include "DSP/src/DspLog.hpp"

namespace ume::dsp {

namespace {

// Blob words are little-endian whatever the host.
uint64_t loadLe64(const uint8_t* p) {
  // The loop goes from the last byte to the first, so p[0] ends up in the lowest byte. For
  // example, bytes 01 00 00 00 00 00 00 00 give 1.
  uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = (value << 8) | p[i];
  return value;
}

// Byte i takes bits 8*i to 8*i+7, which mirrors loadLe64.
void storeLe64(uint8_t* p, uint64_t value) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(value >> (8 * i));
}

// memcpy reinterprets the float's bits without breaking aliasing rules, so the pattern can be
// stored as a 32-bit slot.
uint32_t floatBits(float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

float bitsFloat(uint32_t bits) {
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

// Smallest encodings read from a blob: one op-name entry (id slot, string
// length), one tensor info (marker, eight slots, rank, memType), one pair.
constexpr uint64_t kMinOpNameBytes = 16;
// 8 for the marker, plus 8 slots of 8 bytes, plus 8 for rank and 8 for memType, gives 88. An empty
// dims field adds nothing.
constexpr uint64_t kMinTensorInfoBytes = 88;
constexpr uint64_t kPairBytes = 16;

}  // namespace

// The count starts here, and advance() grows it by each field's padded size.
BinaryBuffer::BinaryBuffer(uint64_t startCount) : m_capacity(roundUpTo8(startCount)), m_base(nullptr) {}

// A null buffer selects measuring mode. Otherwise m_capacity is the hard limit that remaining()
// measures against.
BinaryBuffer::BinaryBuffer(uint64_t capacity, void* buffer, uint64_t offset)
    : m_capacity(capacity), m_base(static_cast<uint8_t*>(buffer)) {
  if (m_base == nullptr) {
    // In measuring mode the rounded offset counts as bytes already taken.
    m_capacity = capacity + roundUpTo8(offset);
  } else {
    m_offset = roundUpTo8(offset);
    // An offset past the end leaves no room: every field then overflows.
    if (m_offset > m_capacity) m_offset = m_capacity;
  }
}

bool BinaryBuffer::fits(uint64_t length) {
  bool ok;
  if (isMeasuring()) {
    // This keeps m_capacity + roundUpTo8(length) from wrapping past 2^64, since the rounding adds
    // at most 7.
    ok = length <= std::numeric_limits<uint64_t>::max() - 7 - m_capacity;
  } else {
    // The first test catches lengths within 7 of 2^64, whose rounding wraps to a small value. For
    // example, length 2^64-3 rounds to 0 and would pass the second test alone.
    ok = length <= remaining() && roundUpTo8(length) <= remaining();
  }
  if (!ok) UME_DSP_LOGE("BinaryBuffer Overflow occurred with result %lx\n", 1UL);
  return ok;
}

// Call this only after fits() succeeded. In measuring mode it returns null, so callers must test
// the pointer before touching it.
uint8_t* BinaryBuffer::advance(uint64_t length, bool clearPadding) {
  const uint64_t rounded = roundUpTo8(length);
  if (isMeasuring()) {
    m_capacity += rounded;
    return nullptr;
  }
  uint8_t* field = m_base + m_offset;
  // A 5-byte field takes 8 bytes, and the 3 bytes after it are zeroed so the blob carries no stale
  // bytes.
  if (clearPadding && rounded > length) std::memset(field + length, 0, rounded - length);
  m_offset += rounded;
  return field;
}

bool BinaryBuffer::writeMarker(uint64_t word) {
  if (!fits(8)) return false;
  // The field needs no padding because a word fills its 8 bytes.
  uint8_t* field = advance(8, false);
  if (field != nullptr) storeLe64(field, word);
  return true;
}

bool BinaryBuffer::writeBytes(uint64_t length, const void* source) {
  // A null source is refused only over a real buffer and only when there are bytes to copy.
  // Measuring and empty writes accept it.
  if (!isMeasuring() && source == nullptr && length != 0) return false;
  if (!fits(length)) return false;
  uint8_t* field = advance(length, true);
  if (field != nullptr && length != 0) std::memcpy(field, source, length);
  return true;
}

bool BinaryBuffer::writeString(const std::string& text) {
  // The size goes first as its own word. "abc" therefore takes 8 bytes for the length plus 8 for
  // the padded text.
  return writeMarker(text.size()) && writeBytes(text.size(), text.data());
}

bool BinaryBuffer::readWord(uint64_t* word) {
  // A measuring cursor has nothing to read, so every read fails in that mode.
  if (isMeasuring() || !fits(8)) return false;
  const uint8_t* field = advance(8, false);
  if (word != nullptr) *word = loadLe64(field);
  return true;
}

bool BinaryBuffer::readBytes(uint64_t length, void* destination) {
  if (isMeasuring() || !fits(length)) return false;
  const uint8_t* field = advance(length, false);
  if (destination != nullptr && length != 0) std::memcpy(destination, field, length);
  return true;
}

// A null text still moves past the string.
bool BinaryBuffer::readString(std::string* text) {
  uint64_t length = 0;
  if (!readWord(&length)) return false;
  // The length is checked against the bytes left before the string is sized.
  if (!fits(length)) return false;
  // The pointer cannot be null here because measuring mode was already refused by readWord.
  const char* field = reinterpret_cast<const char*>(advance(length, false));
  if (text != nullptr) text->assign(field, length);
  return true;
}

bool BinaryBuffer::readMarker(uint64_t expected) {
  uint64_t word = 0;
  const bool read = readWord(&word);
  if (!read || word != expected) {
    // The word is logged even when the read failed, in which case it is still 0.
    UME_DSP_LOGE("Magic check failed. Expecting %lx got %lx\n", static_cast<unsigned long>(expected),
                 static_cast<unsigned long>(word));
    return false;
  }
  return true;
}

// The address is cleared first, so on any failure the caller sees null. Writing zeroes only the
// padding of the reserved bytes, and the caller fills them later. Reading overwrites length with
// the stored value and returns a pointer into the blob itself, valid only while the blob lives.
bool BinaryBuffer::markedWord(uint64_t& length, bool write, uint64_t marker, uint8_t** address) {
  if (address != nullptr) *address = nullptr;
  if (write) {
    if (!writeMarker(marker) || !writeMarker(length) || !fits(length)) return false;
    uint8_t* field = advance(length, true);
    if (address != nullptr) *address = field;
    return true;
  }
  if (!readMarker(marker) || !readWord(&length) || !fits(length)) return false;
  uint8_t* field = advance(length, false);
  if (address != nullptr) *address = field;
  return true;
}

// The slot is stored as a full word. Its upper 32 bits are dropped here.
bool UmeBinaryBuffer::readSlot(uint32_t* value) {
  uint64_t word = 0;
  if (!readWord(&word)) return false;
  *value = static_cast<uint32_t>(word);
  return true;
}

// minimumEach must not be 0. For example, with 160 bytes left and 16 per entry, counts above 10
// are refused before any container is sized from them.
bool UmeBinaryBuffer::readCount(uint64_t minimumEach, uint64_t* count) {
  if (!readWord(count)) return false;
  if (*count > remaining() / minimumEach) {
    UME_DSP_LOGE("BinaryBuffer Overflow occurred with result %lx\n", 1UL);
    return false;
  }
  return true;
}

// Writes three slots of 8 bytes each, 24 bytes in all, in the order checkBlobVersion reads them.
bool UmeBinaryBuffer::writeBlobVersion() {
  UME_DSP_LOGI("UmeBinaryBuffer created with binary blob version %d.%d.%d\n", static_cast<int>(m_version.major),
               static_cast<int>(m_version.minor), static_cast<int>(m_version.patch));
  return writeSlot(m_version.major) && writeSlot(m_version.minor) && writeSlot(m_version.patch);
}

bool UmeBinaryBuffer::writeBufferVersion() {
  UME_DSP_LOGI("UmeBinaryBuffer created with version number %llx\n",
               static_cast<unsigned long long>(kBlobBufferVersion));
  return writeMarker(kBlobBufferVersion);
}

// With 1.0.0 expected, a blob of 1.0.0 passes, while 1.0.1 and 1.1.0 are refused. The values are
// logged even after a failed read, when they are still 0.
bool UmeBinaryBuffer::checkBlobVersion() {
  uint32_t major = 0;
  uint32_t minor = 0;
  uint32_t patch = 0;
  const bool read = readSlot(&major) && readSlot(&minor) && readSlot(&patch);
  UME_DSP_LOGI("Checking binary blob version. Expect %d.%d.%d Read %d.%d.%d\n", static_cast<int>(m_version.major),
               static_cast<int>(m_version.minor), static_cast<int>(m_version.patch), static_cast<int>(major),
               static_cast<int>(minor), static_cast<int>(patch));
  return read && major == m_version.major && minor == m_version.minor && patch <= m_version.patch;
}

bool UmeBinaryBuffer::checkBufferVersion() {
  uint64_t version = 0;
  // A failed read counts as version 0, which the check below refuses.
  if (!readWord(&version)) version = 0;
  UME_DSP_LOGI("Checking binary buffer versions. Expect %llx Read %llx\n",
               static_cast<unsigned long long>(kBlobBufferVersion), static_cast<unsigned long long>(version));
  // kBlobBufferVersion itself passes, since 0x2000c0001 & 0xFF is 1.
  return (version & 0xFF) == 1;
}

// Writes four words, 32 bytes, in the order readContextMeta expects.
bool UmeBinaryBuffer::writeContextMeta(uint64_t graphCount, uint32_t value) {
  return writeMarker(kBlobMarkerContextMeta) && writeMarker(graphCount) && writeMarker(kBlobMarkerContextValue) &&
         writeSlot(value);
}

// The value is passed back as read and is not compared with anything.
bool UmeBinaryBuffer::readContextMeta(uint64_t* graphCount, uint32_t* value) {
  return readMarker(kBlobMarkerContextMeta) && readWord(graphCount) && readMarker(kBlobMarkerContextValue) &&
         readSlot(value);
}

// std::map iterates in ascending id order, so the ids are written sorted.
bool UmeBinaryBuffer::writeOpNameMap(const std::map<uint32_t, std::string>& names) {
  if (!writeMarker(kBlobMarkerOpNames) || !writeMarker(names.size())) return false;
  for (const auto& [id, name] : names) {
    if (!writeSlot(id) || !writeString(name)) return false;
  }
  return true;
}

bool UmeBinaryBuffer::readOpNameMap(std::map<uint32_t, std::string>& names) {
  uint64_t count = 0;
  // Each entry needs at least 16 bytes, which bounds the count before the loop runs.
  if (!readMarker(kBlobMarkerOpNames) || !readCount(kMinOpNameBytes, &count)) return false;
  for (uint64_t i = 0; i < count; ++i) {
    uint32_t id = 0;
    std::string name;
    if (!readSlot(&id) || !readString(&name)) return false;
    // Entries are merged into names. A repeated id keeps the last name read.
    names[id] = std::move(name);
  }
  return true;
}

bool UmeBinaryBuffer::writeTensorInfo(const BlobTensorInfo& info) {
  if (!writeMarker(kBlobMarkerTensorInfo)) return false;
  // This slot order must match the pointer array in readTensorInfo, and the pair count goes last
  // so the reader can bound it before the pairs follow.
  const uint32_t slots[] = {info.id,
                            info.type,
                            info.dataFormat,
                            info.dataType,
                            info.encodingDefinition,
                            info.quantizationEncoding,
                            info.axis,
                            static_cast<uint32_t>(info.scaleOffsets.size())};
  for (uint32_t slot : slots) {
    if (!writeSlot(slot)) return false;
  }
  for (const ScaleOffsetPair& pair : info.scaleOffsets) {
    // The scale goes in as its raw float bits and the offset as its two's-complement bit pattern.
    if (!writeSlot(floatBits(pair.scale)) || !writeSlot(static_cast<uint32_t>(pair.offset))) return false;
  }
  // The rank is written as a full word, which readTensorInfo bounds with readCount.
  const uint64_t rank = info.dims.size();
  if (!writeMarker(rank)) return false;
  // The dimensions as one field of little-endian u32 values.
  if (!fits(4 * rank)) return false;
  // Rank 3 takes 12 bytes, padded to 16.
  uint8_t* field = advance(4 * rank, true);
  if (field != nullptr) {
    for (uint64_t i = 0; i < rank; ++i) {
      for (int b = 0; b < 4; ++b) field[4 * i + b] = static_cast<uint8_t>(info.dims[i] >> (8 * b));
    }
  }
  return writeSlot(info.memType);
}

// Fields of info are overwritten as they are read. After a failure the earlier ones keep their new
// values.
bool UmeBinaryBuffer::readTensorInfo(BlobTensorInfo& info) {
  if (!readMarker(kBlobMarkerTensorInfo)) return false;
  uint32_t pairCount = 0;
  uint32_t* slots[] = {
      &info.id,   &info.type, &info.dataFormat, &info.dataType, &info.encodingDefinition, &info.quantizationEncoding,
      &info.axis, &pairCount};
  for (uint32_t* slot : slots) {
    if (!readSlot(slot)) return false;
  }
  // Each pair takes two 8-byte slots, so the count is bounded before the resize.
  if (pairCount > remaining() / kPairBytes) {
    UME_DSP_LOGE("BinaryBuffer Overflow occurred with result %lx\n", 1UL);
    return false;
  }
  info.scaleOffsets.resize(pairCount);
  for (ScaleOffsetPair& pair : info.scaleOffsets) {
    uint32_t scale = 0;
    uint32_t offset = 0;
    if (!readSlot(&scale) || !readSlot(&offset)) return false;
    pair.scale = bitsFloat(scale);
    pair.offset = static_cast<int32_t>(offset);
  }
  uint64_t rank = 0;
  // Bounding rank by remaining()/4 also keeps 4*rank from overflowing on the next line.
  if (!readCount(4, &rank)) return false;
  if (!fits(4 * rank)) return false;
  const uint8_t* field = advance(4 * rank, false);
  info.dims.resize(rank);
  for (uint64_t i = 0; i < rank; ++i) {
    // This decodes four little-endian bytes per dimension, mirroring the packing in
    // writeTensorInfo.
    info.dims[i] = static_cast<uint32_t>(field[4 * i]) | static_cast<uint32_t>(field[4 * i + 1]) << 8 |
                   static_cast<uint32_t>(field[4 * i + 2]) << 16 | static_cast<uint32_t>(field[4 * i + 3]) << 24;
  }
  return readSlot(&info.memType);
}

bool UmeBinaryBuffer::writeTensorInfoList(uint64_t marker, const std::vector<BlobTensorInfo>& infos) {
  if (!writeMarker(marker) || !writeMarker(infos.size())) return false;
  for (const BlobTensorInfo& info : infos) {
    if (!writeTensorInfo(info)) return false;
  }
  return true;
}

bool UmeBinaryBuffer::readTensorInfoList(uint64_t marker, std::vector<BlobTensorInfo>& infos) {
  uint64_t count = 0;
  // The bounded count keeps the reserve below from sizing the vector from an arbitrary word.
  if (!readMarker(marker) || !readCount(kMinTensorInfoBytes, &count)) return false;
  infos.reserve(infos.size() + count);
  for (uint64_t i = 0; i < count; ++i) {
    BlobTensorInfo info;
    // Infos read before a failure stay in the vector.
    if (!readTensorInfo(info)) return false;
    infos.push_back(std::move(info));
  }
  return true;
}

bool UmeBinaryBuffer::writeGraphRecord(const std::string& name, uint64_t reserved,
                                       const std::vector<BlobTensorInfo>& inputs,
                                       const std::vector<BlobTensorInfo>& outputs,
                                       const std::map<uint32_t, std::string>& opNames, uint64_t serializedSize,
                                       uint8_t** serialized) {
  // Writes the graph marker twice: once to begin the record and once for the serialized block,
  // whose reserved bytes come back through serialized. In measuring mode that pointer is null.
  return writeMarker(m_graphMarker) && writeOpNameMap(opNames) && writeTensorInfoList(kBlobMarkerInputs, inputs) &&
         writeTensorInfoList(kBlobMarkerOutputs, outputs) && writeMarker(kBlobMarkerGraphName) && writeString(name) &&
         writeMarker(kBlobMarkerReserved) && writeMarker(reserved) &&
         markedWord(serializedSize, true, m_graphMarker, serialized);
}

bool UmeBinaryBuffer::readGraphRecord(BlobGraphRecord& record) {
  uint8_t* serialized = nullptr;
  // Reads in exactly writeGraphRecord's order, so any change to one needs the same change to the
  // other.
  const bool read = readMarker(m_graphMarker) && readOpNameMap(record.opNames) &&
                    readTensorInfoList(kBlobMarkerInputs, record.inputs) &&
                    readTensorInfoList(kBlobMarkerOutputs, record.outputs) && readMarker(kBlobMarkerGraphName) &&
                    readString(&record.name) && readMarker(kBlobMarkerReserved) && readWord(&record.reserved) &&
                    markedWord(record.serializedSize, false, m_graphMarker, &serialized);
  // The pointer refers into the blob and stays null unless markedWord was reached.
  record.serialized = serialized;
  return read;
}

// Records are appended to graphs, and the ones read before a failure are kept. failedGraph is set
// only when a graph record fails.
BlobReadStatus readContextBlob(const uint8_t* blob, uint64_t size, std::vector<BlobGraphRecord>& graphs,
                               uint64_t* failedGraph) {
  // The reader only reads; the cursor type is shared with the writer.
  UmeCv2BinaryBuffer reader(size, const_cast<uint8_t*>(blob), 0);
  // A null blob would also leave the reader measuring, where every read fails. It is reported as a
  // version failure.
  if (blob == nullptr) return BlobReadStatus::BlobVersion;
  if (!reader.checkBlobVersion()) return BlobReadStatus::BlobVersion;
  if (!reader.checkBufferVersion()) return BlobReadStatus::BufferVersion;
  uint64_t graphCount = 0;
  uint32_t value = 0;
  if (!reader.readContextMeta(&graphCount, &value)) return BlobReadStatus::ContextMeta;
  for (uint64_t i = 0; i < graphCount; ++i) {
    BlobGraphRecord record;
    if (!reader.readGraphRecord(record)) {
      if (failedGraph != nullptr) *failedGraph = i;
      return BlobReadStatus::GraphRecord;
    }
    graphs.push_back(std::move(record));
  }
  return BlobReadStatus::Ok;
}

}  // namespace ume::dsp
