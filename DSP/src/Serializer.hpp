// The context binary: a 16-byte container header, then one FlatBuffers
// buffer whose root holds the binary info (a description of the context)
// and the context blob. The Serializer packs an info and a blob into those
// bytes, and verifies and reads them back.
//
// Size limit: the FlatBuffers part of a binary must stay below 2^31 - 1
// bytes (the largest buffer the FlatBuffers library builds and verifies).
// A blob and info that could reach it are refused when packing (30002), and
// a binary whose FlatBuffers part is that large is refused when read
// (30002), before anything looks inside it.
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "api/UmeSystemContext.h"

namespace flatbuffers {
class FlatBufferBuilder;
}

namespace ume::dsp {

enum : uint32_t {
  kSerializerOk = 0,
  kSerializerInvalidArgument = 30001,
  kSerializerPackFailed = 30002,  // packing, verifying, unpacking or copying failed
  kSerializerNothingToGive = 30010,
};

constexpr uint32_t kContainerHeaderBytes = 16;
constexpr uint32_t kLegacyContainerHeaderBytes = 12;  // containers 2.0 and 2.1
constexpr uint8_t kContainerMajor = 2;
constexpr uint8_t kContainerMinor = 2;

using DeviceExtensionMap = std::unordered_map<uint32_t, std::vector<uint8_t>>;
// Keyed by (deviceId << 32) | coreId.
using CoreExtensionMap = std::unordered_map<uint64_t, std::vector<uint8_t>>;

inline uint64_t coreExtensionKey(uint32_t deviceId, uint32_t coreId) { return (uint64_t{deviceId} << 32) | coreId; }

class Serializer {
public:
  Serializer();
  ~Serializer();
  Serializer(const Serializer&) = delete;
  Serializer& operator=(const Serializer&) = delete;

  // Deep copy; a failed copy leaves no binary info held (30002).
  uint32_t setContextBinaryInfo(const UmeSystemContext_BinaryInfo_t& info);
  // copy false borrows the caller's bytes until the next pack.
  uint32_t setContextBlob(const uint8_t* data, uint64_t size, bool copy);
  // Packs the held info and blob; the size includes the header.
  uint32_t getContextBinarySize(uint64_t* size);
  // Copies the last pack behind the header.
  uint32_t getContextBinary(uint8_t* buffer, uint64_t bufferSize, uint64_t* written);

  // Reads a context binary into a Serializer that holds none yet. The blob
  // it finds points into the caller's binary.
  uint32_t deSerialize(const uint8_t* binary, uint64_t size);
  uint32_t getContextBinaryInfo(const UmeSystemContext_BinaryInfo_t** info) const;
  uint32_t getContextBlob(const uint8_t** data, uint64_t* size) const;

  const DeviceExtensionMap& deviceExtensions() const { return m_deviceExtensions; }
  const CoreExtensionMap& coreExtensions() const { return m_coreExtensions; }

private:
  void releaseBinaryInfo();

  uint64_t m_packedSize = 0;
  const uint8_t* m_packedData = nullptr;
  UmeSystemContext_BinaryInfo_t m_binaryInfo;
  bool m_hasBinaryInfo = false;
  std::vector<uint8_t> m_ownedBlob;
  const uint8_t* m_blob = nullptr;
  uint64_t m_blobSize = 0;
  DeviceExtensionMap m_deviceExtensions;
  CoreExtensionMap m_coreExtensions;
  const uint8_t* m_readBlob = nullptr;
  uint64_t m_readBlobSize = 0;
  std::unique_ptr<flatbuffers::FlatBufferBuilder> m_builder;
};

// The FlatBuffers side, for the Serializer and the tests: 0 success, 1
// refused. The blob must hold the info's contextBlobSize bytes.
uint32_t packContextBinary(flatbuffers::FlatBufferBuilder& builder, const UmeSystemContext_BinaryInfo_t& info,
                           const uint8_t* blob, uint64_t blobSize, const uint8_t** data, uint64_t* size,
                           const DeviceExtensionMap& deviceExtensions, const CoreExtensionMap& coreExtensions);
// Fills info and the blob's place inside buffer; a failure leaves nothing
// allocated in info.
uint32_t unpackContextBinary(const uint8_t* buffer, uint64_t size, bool legacy, UmeSystemContext_BinaryInfo_t& info,
                             const uint8_t** blob, uint64_t* blobSize, DeviceExtensionMap& deviceExtensions,
                             CoreExtensionMap& coreExtensions);

}  // namespace ume::dsp
