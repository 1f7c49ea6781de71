// The context blob: the byte string inside a context binary that the
// skeleton loads. Every field starts on an 8-byte boundary and takes its
// length rounded up to 8; markers (0xbead00NN) name the field after them.
// BinaryBuffer is the bounds-checked cursor over it; UmeBinaryBuffer adds
// the blob's own fields and records.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "DSP/src/DspTensor.hpp"

namespace ume::dsp {

constexpr uint64_t kBlobMarkerContextMeta = 0xbead0011;
constexpr uint64_t kBlobMarkerContextValue = 0xbead0012;
constexpr uint64_t kBlobMarkerReserved = 0xbead0022;
constexpr uint64_t kBlobMarkerGraphName = 0xbead0023;
constexpr uint64_t kBlobMarkerOpNames = 0xbead0024;
constexpr uint64_t kBlobMarkerGraph = 0xbead0025;  // graph begin and the serialized-graph block
constexpr uint64_t kBlobMarkerInputs = 0xbead0031;
constexpr uint64_t kBlobMarkerOutputs = 0xbead0032;
constexpr uint64_t kBlobMarkerTensorInfo = 0xbead0033;

constexpr uint64_t kBlobBufferVersion = 0x2000c0001;
constexpr uint32_t kContextMetaValue = 100;

struct BlobVersion {
  uint32_t major;
  uint32_t minor;
  uint32_t patch;
};
constexpr BlobVersion kCv2BlobVersion{1, 0, 0};

// One tensor of a graph's InputDef or OutputDef.
struct BlobTensorInfo {
  uint32_t id = 0;
  uint32_t type = 0;
  uint32_t dataFormat = 0;
  uint32_t dataType = 0;
  uint32_t encodingDefinition = 0;
  uint32_t quantizationEncoding = 0;
  uint32_t axis = 0;
  std::vector<ScaleOffsetPair> scaleOffsets;
  std::vector<uint32_t> dims;
  uint32_t memType = 0;
};

// One graph record as the loader reads it; the serialized graph stays in the
// blob.
struct BlobGraphRecord {
  std::string name;
  uint64_t reserved = 0;
  std::vector<BlobTensorInfo> inputs;
  std::vector<BlobTensorInfo> outputs;
  std::map<uint32_t, std::string> opNames;
  uint64_t serializedSize = 0;
  const uint8_t* serialized = nullptr;
};

constexpr uint64_t roundUpTo8(uint64_t n) { return (n + 7) & ~uint64_t{7}; }

class BinaryBuffer {
public:
  // Measuring: nothing is stored, every write adds its padded size to the
  // count, which starts at startCount rounded up to 8.
  explicit BinaryBuffer(uint64_t startCount);
  // Over the caller's buffer of capacity bytes, from offset rounded up to 8;
  // a null buffer measures, starting from capacity plus that offset.
  BinaryBuffer(uint64_t capacity, void* buffer, uint64_t offset);
  virtual ~BinaryBuffer() = default;

  bool isMeasuring() const { return m_base == nullptr; }
  // Measuring: the bytes counted; over a buffer: the bytes passed so far.
  uint64_t size() const { return isMeasuring() ? m_capacity : m_offset; }
  uint64_t remaining() const { return isMeasuring() ? 0 : m_capacity - m_offset; }

  bool writeMarker(uint64_t word);
  bool writeBytes(uint64_t length, const void* source);
  bool writeString(const std::string& text);
  bool readWord(uint64_t* word);
  // A null destination skips the bytes.
  bool readBytes(uint64_t length, void* destination);
  bool readString(std::string* text);
  bool readMarker(uint64_t expected);
  // write: marker, length, then length bytes reserved; the address of the
  // reserved bytes comes back over a buffer (null when measuring). Read:
  // checks the marker, reads the length and steps over the bytes, whose
  // address comes back.
  bool markedWord(uint64_t& length, bool write, uint64_t marker, uint8_t** address);

protected:
  // Before a field of rounded size n: fails, logged, unless it fits. Takes
  // the unrounded length so that a length near 2^64 cannot wrap.
  bool fits(uint64_t length);
  // Steps over a field whose fit was checked; clears its padding when writing.
  uint8_t* advance(uint64_t length, bool clearPadding);

  uint64_t m_capacity;  // measuring: the running count
  uint8_t* m_base;
  uint64_t m_offset = 0;
};

class UmeBinaryBuffer : public BinaryBuffer {
public:
  UmeBinaryBuffer(BlobVersion version, uint64_t graphMarker, uint64_t startCount)
      : BinaryBuffer(startCount), m_version(version), m_graphMarker(graphMarker) {}
  UmeBinaryBuffer(BlobVersion version, uint64_t graphMarker, uint64_t capacity, void* buffer, uint64_t offset)
      : BinaryBuffer(capacity, buffer, offset), m_version(version), m_graphMarker(graphMarker) {}

  bool writeBlobVersion();
  bool writeBufferVersion();
  // Accepts equal major and minor and a patch not above this buffer's.
  bool checkBlobVersion();
  // Accepts any value whose lowest byte is 1.
  bool checkBufferVersion();
  bool writeContextMeta(uint64_t graphCount, uint32_t value);
  bool readContextMeta(uint64_t* graphCount, uint32_t* value);

  bool writeOpNameMap(const std::map<uint32_t, std::string>& names);
  bool readOpNameMap(std::map<uint32_t, std::string>& names);
  bool writeTensorInfo(const BlobTensorInfo& info);
  bool readTensorInfo(BlobTensorInfo& info);
  bool writeTensorInfoList(uint64_t marker, const std::vector<BlobTensorInfo>& infos);
  // Appends to infos.
  bool readTensorInfoList(uint64_t marker, std::vector<BlobTensorInfo>& infos);
  bool writeGraphRecord(const std::string& name, uint64_t reserved, const std::vector<BlobTensorInfo>& inputs,
                        const std::vector<BlobTensorInfo>& outputs, const std::map<uint32_t, std::string>& opNames,
                        uint64_t serializedSize, uint8_t** serialized);
  bool readGraphRecord(BlobGraphRecord& record);

private:
  bool writeSlot(uint32_t value) { return writeMarker(value); }
  bool readSlot(uint32_t* value);
  // A count read from the blob whose entries take at least minimumEach
  // bytes: refused, before anything is sized from it, when they cannot fit.
  bool readCount(uint64_t minimumEach, uint64_t* count);

  BlobVersion m_version;
  uint64_t m_graphMarker;
};

// The blob of the DSP network library: version 1.0.0, graph marker 0xbead0025.
class UmeCv2BinaryBuffer : public UmeBinaryBuffer {
public:
  explicit UmeCv2BinaryBuffer(uint64_t startCount) : UmeBinaryBuffer(kCv2BlobVersion, kBlobMarkerGraph, startCount) {}
  UmeCv2BinaryBuffer(uint64_t capacity, void* buffer, uint64_t offset)
      : UmeBinaryBuffer(kCv2BlobVersion, kBlobMarkerGraph, capacity, buffer, offset) {}
};

// Statuses of readContextBlob.
enum class BlobReadStatus : uint32_t {
  Ok = 0,
  BlobVersion,    // the blob version is refused
  BufferVersion,  // the buffer version is refused
  ContextMeta,    // the graph count cannot be read
  GraphRecord,    // a graph record cannot be read; failedGraph names it
};

// Reads a whole blob: versions, ContextMeta and every graph record, each
// field bounds-checked against the blob's size.
BlobReadStatus readContextBlob(const uint8_t* blob, uint64_t size, std::vector<BlobGraphRecord>& graphs,
                               uint64_t* failedGraph);

}  // namespace ume::dsp
