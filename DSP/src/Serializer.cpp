/*
 * Packs a binary info and a context blob into a context binary, and reads one back. An info is
 * either deep-copied or unpacked by deSerialize, and m_hasBinaryInfo marks when it must be freed.
 * getContextBinarySize does the packing, into a builder reused across packs, and remembers where
 * the packed bytes are. getContextBinary only copies those bytes behind the header, so it must
 * follow a successful size query.
 */
#include "DSP/src/Serializer.hpp"

#include <cstring>

#include "DSP/src/BinaryInfo.hpp"
#include "flatbuffers/flatbuffers.h"

namespace ume::dsp {

Serializer::Serializer() { std::memset(&m_binaryInfo, 0, sizeof m_binaryInfo); }

Serializer::~Serializer() { releaseBinaryInfo(); }

void Serializer::releaseBinaryInfo() {
  if (m_hasBinaryInfo) freeBinaryInfo(m_binaryInfo);
  std::memset(&m_binaryInfo, 0, sizeof m_binaryInfo);
  m_hasBinaryInfo = false;
}

uint32_t Serializer::setContextBinaryInfo(const UmeSystemContext_BinaryInfo_t& info) {
  releaseBinaryInfo();
  const bool copied = copyBinaryInfo(m_binaryInfo, info);
  if (!copied) {
    // What the failed copy allocated goes with it.
    freeBinaryInfo(m_binaryInfo);
    std::memset(&m_binaryInfo, 0, sizeof m_binaryInfo);
    return kSerializerPackFailed;
  }
  m_hasBinaryInfo = true;
  return kSerializerOk;
}

uint32_t Serializer::setContextBlob(const uint8_t* data, uint64_t size, bool copy) {
  if (data == nullptr || size == 0) return kSerializerInvalidArgument;
  if (copy) {
    try {
      m_ownedBlob.assign(data, data + size);
    } catch (const std::bad_alloc&) {
      return kSerializerPackFailed;
    }
    // m_blob points into the vector and stays valid until its next assign.
    m_blob = m_ownedBlob.data();
  } else {
    // Assigning a fresh vector drops an earlier copy's storage. The borrowed bytes must stay valid
    // while a pack reads them.
    m_ownedBlob = std::vector<uint8_t>();
    m_blob = data;
  }
  m_blobSize = size;
  return kSerializerOk;
}

uint32_t Serializer::getContextBinarySize(uint64_t* size) {
  if (size == nullptr) return kSerializerInvalidArgument;
  if (!m_hasBinaryInfo || m_blob == nullptr) return kSerializerNothingToGive;
  try {
    if (!m_builder) m_builder = std::make_unique<flatbuffers::FlatBufferBuilder>();
  } catch (const std::bad_alloc&) {
    return kSerializerPackFailed;
  }
  // These are cleared before packing, so a failed pack leaves getContextBinary with nothing to
  // give.
  m_packedData = nullptr;
  m_packedSize = 0;
  const uint8_t* data = nullptr;
  uint64_t packed = 0;
  // Starting at 1, the refused code, makes a bad_alloc count as a failed pack.
  uint32_t status = 1;
  try {
    status = packContextBinary(*m_builder, m_binaryInfo, m_blob, m_blobSize, &data, &packed, m_deviceExtensions,
                               m_coreExtensions);
  } catch (const std::bad_alloc&) {
    status = 1;
  }
  if (status != 0) return kSerializerPackFailed;
  m_packedData = data;
  m_packedSize = packed;
  *size = m_packedSize + kContainerHeaderBytes;
  return kSerializerOk;
}

uint32_t Serializer::getContextBinary(uint8_t* buffer, uint64_t bufferSize, uint64_t* written) {
  if (buffer == nullptr || written == nullptr) return kSerializerInvalidArgument;
  if (bufferSize < m_packedSize + kContainerHeaderBytes) return kSerializerInvalidArgument;
  if (!m_hasBinaryInfo || m_blob == nullptr || m_packedData == nullptr) return kSerializerNothingToGive;
  // The header is all zero except byte 3, the major version 2, and byte 7, the minor version 2.
  std::memset(buffer, 0, kContainerHeaderBytes);
  buffer[3] = kContainerMajor;
  buffer[7] = kContainerMinor;
  buffer[11] = 0;
  std::memcpy(buffer + kContainerHeaderBytes, m_packedData, m_packedSize);
  *written = m_packedSize + kContainerHeaderBytes;
  return kSerializerOk;
}

uint32_t Serializer::deSerialize(const uint8_t* binary, uint64_t size) {
  // Even a legacy binary must be longer than 16 bytes, though its header is only 12.
  if (binary == nullptr || size <= kContainerHeaderBytes) return kSerializerInvalidArgument;
  const uint8_t major = binary[3];
  const uint8_t minor = binary[7];
  if (major != kContainerMajor || minor > kContainerMinor) return kSerializerInvalidArgument;
  // Example: minor 1 skips 12 header bytes and unpacks the rest in legacy mode, while minor 2
  // skips 16.
  const uint64_t header = minor <= 1 ? kLegacyContainerHeaderBytes : kContainerHeaderBytes;
  releaseBinaryInfo();
  m_readBlob = nullptr;
  m_readBlobSize = 0;
  uint32_t status = 1;
  try {
    status = unpackContextBinary(binary + header, size - header, minor <= 1, m_binaryInfo, &m_readBlob, &m_readBlobSize,
                                 m_deviceExtensions, m_coreExtensions);
  } catch (const std::bad_alloc&) {
    status = 1;
  }
  if (status != 0) {
    // On failure unpackContextBinary leaves nothing allocated, so zeroing is enough and
    // m_hasBinaryInfo stays false.
    std::memset(&m_binaryInfo, 0, sizeof m_binaryInfo);
    m_readBlob = nullptr;
    m_readBlobSize = 0;
    return kSerializerPackFailed;
  }
  m_hasBinaryInfo = true;
  return kSerializerOk;
}

uint32_t Serializer::getContextBinaryInfo(const UmeSystemContext_BinaryInfo_t** info) const {
  if (info == nullptr) return kSerializerInvalidArgument;
  *info = &m_binaryInfo;
  return kSerializerOk;
}

uint32_t Serializer::getContextBlob(const uint8_t** data, uint64_t* size) const {
  if (data == nullptr || size == nullptr) return kSerializerInvalidArgument;
  // Only a blob found by deSerialize is given here, never one set with setContextBlob.
  if (m_readBlobSize == 0) return kSerializerNothingToGive;
  *data = m_readBlob;
  *size = m_readBlobSize;
  return kSerializerOk;
}

}  // namespace ume::dsp
