// Building blocks of the host-model tests: application tensors and op
// configs with owned storage, the real stub loaded for its allocator, and
// the skeleton's decoders over a host-written record.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "DSP/src/StubLoader.hpp"
#include "Platform/DspSkel/ByteView.hpp"
#include "Platform/DspSkel/FlatDataRecords.hpp"
#include "api/UmeOpConfig.h"

namespace ume::dsp::test {

// Static tensor data lives in blocks from the stub's aligned allocator, so
// the model tests load the real stub once, as a backend would.
class RealStubEnvironment : public ::testing::Environment {
public:
  void SetUp() override { ASSERT_EQ(loadRemoteFuncs(UME_DSP_LIBRARY_DIR "/libUmeDspV22Stub.so"), kStubLoaded); }
};

// An application tensor whose dimensions, pairs and data the builder owns.
class ApiTensor {
public:
  ApiTensor(Ume_TensorType_t type, Ume_DataType_t dataType, std::vector<uint32_t> dims, uint32_t id = 0)
      : m_dims(std::move(dims)) {
    m_tensor.version = UME_TENSOR_VERSION_1;
    m_tensor.v1.id = id;
    m_tensor.v1.type = type;
    m_tensor.v1.dataType = dataType;
    m_tensor.v1.quantizeParams.encodingDefinition = UME_DEFINITION_UNDEFINED;
    m_tensor.v1.quantizeParams.quantizationEncoding = UME_QUANTIZATION_ENCODING_UNDEFINED;
    m_tensor.v1.rank = static_cast<uint32_t>(m_dims.size());
    m_tensor.v1.dimensions = m_dims.data();
    m_tensor.v1.memType = UME_TENSORMEMTYPE_RAW;
  }
  ApiTensor(const ApiTensor&) = delete;

  ApiTensor& data(std::vector<uint8_t> bytes) {
    m_data = std::move(bytes);
    m_tensor.v1.clientBuf = {m_data.data(), static_cast<uint32_t>(m_data.size())};
    return *this;
  }
  ApiTensor& scaleOffset(float scale, int32_t offset, Ume_Definition_t definition = UME_DEFINITION_DEFINED) {
    m_tensor.v1.quantizeParams.encodingDefinition = definition;
    m_tensor.v1.quantizeParams.quantizationEncoding = UME_QUANTIZATION_ENCODING_SCALE_OFFSET;
    m_tensor.v1.quantizeParams.scaleOffsetEncoding = {scale, offset};
    return *this;
  }
  ApiTensor& axisScaleOffsets(int32_t axis, std::vector<Ume_ScaleOffset_t> pairs) {
    m_pairs = std::move(pairs);
    auto& q = m_tensor.v1.quantizeParams;
    q.encodingDefinition = UME_DEFINITION_DEFINED;
    q.quantizationEncoding = UME_QUANTIZATION_ENCODING_AXIS_SCALE_OFFSET;
    q.axisScaleOffsetEncoding = {axis, static_cast<uint32_t>(m_pairs.size()), m_pairs.data()};
    return *this;
  }
  Ume_Tensor_t& get() { return m_tensor; }
  Ume_TensorV1_t& v1() { return m_tensor.v1; }

private:
  Ume_Tensor_t m_tensor{};
  std::vector<uint32_t> m_dims;
  std::vector<Ume_ScaleOffset_t> m_pairs;
  std::vector<uint8_t> m_data;
};

inline std::vector<uint8_t> byteRamp(size_t count) {
  std::vector<uint8_t> bytes(count);
  for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 1);
  return bytes;
}

// A record buffer on an 8-byte boundary, filled with a marker so bytes the
// writer leaves alone stand out.
class RecordBuffer {
public:
  explicit RecordBuffer(size_t size, uint8_t marker = 0xCD) : m_words((size + 7) / 8 + 1), m_size(size) {
    std::memset(m_words.data(), marker, m_words.size() * 8);
  }
  void* data() { return m_words.data(); }
  uint8_t* bytes() { return reinterpret_cast<uint8_t*>(m_words.data()); }
  uint32_t size() const { return static_cast<uint32_t>(m_size); }
  uint32_t u32(size_t offset) const {
    uint32_t value;
    std::memcpy(&value, reinterpret_cast<const uint8_t*>(m_words.data()) + offset, 4);
    return value;
  }
  uint64_t u64(size_t offset) const {
    uint64_t value;
    std::memcpy(&value, reinterpret_cast<const uint8_t*>(m_words.data()) + offset, 8);
    return value;
  }
  dspskel::ByteView view() const { return dspskel::ByteView(m_words.data(), m_size); }

private:
  std::vector<uint64_t> m_words;
  size_t m_size;
};

}  // namespace ume::dsp::test
