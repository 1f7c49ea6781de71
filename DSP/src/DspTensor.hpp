// The host-side description of one DSP tensor: what the skeleton needs to
// build it on the signal processor, plus a private copy of a static
// tensor's data. It writes itself as the tensor record (tag 6).
#pragma once

#include <cstdint>
#include <vector>

#include "DSP/src/FlatData.hpp"

namespace ume::dsp {

// Tensor kinds inside the backend and its records.
enum DspTensorType : uint32_t {
  kDspTensorNative = 0,    // lives only on the signal processor
  kDspTensorAppRead = 1,   // graph output
  kDspTensorAppWrite = 2,  // graph input
  kDspTensorAppReadWrite = 3,
  kDspTensorStatic = 4,  // constant data copied in at creation
  kDspTensorNull = 5,    // an absent optional operand: only its id
};

struct ScaleOffsetPair {
  float scale;
  int32_t offset;
};
static_assert(sizeof(ScaleOffsetPair) == 8, "scale-offset pair layout");

// Fixed part of the tensor record before its pairs.
constexpr uint32_t kTensorRecordFixedBytes = 56;

class IDspTensor : public IFlatData {
public:
  virtual uint32_t setId(uint32_t id) = 0;
  virtual uint32_t getId() const = 0;
  virtual uint32_t setType(uint32_t type) = 0;
  virtual uint32_t getType() const = 0;
  virtual uint32_t setDataFormat(uint32_t format) = 0;
  virtual uint32_t getDataFormat() const = 0;
  virtual uint32_t setDataType(uint32_t dataType) = 0;
  virtual uint32_t getDataType() const = 0;
  virtual uint32_t setEncodingDefinition(uint32_t definition) = 0;
  virtual uint32_t getEncodingDefinition() const = 0;
  virtual uint32_t setQuantizationEncoding(uint32_t encoding) = 0;
  virtual uint32_t getQuantizationEncoding() const = 0;
  virtual uint32_t setAxis(int32_t axis) = 0;
  virtual int32_t getAxis() const = 0;
  // 0xFFFFFFFF, nothing changed, for a null list with a non-zero count.
  virtual uint32_t setScaleOffsets(const ScaleOffsetPair* pairs, uint32_t count) = 0;
  // Null when the list is empty.
  virtual const ScaleOffsetPair* getScaleOffsets() const = 0;
  virtual uint32_t getNumScaleOffsets() const = 0;
  virtual uint32_t setDimensions(std::vector<uint32_t> dims) = 0;
  virtual const std::vector<uint32_t>& getDimensions() const = 0;
  virtual uint32_t getMemType() const = 0;
  virtual uint32_t setMemType(uint32_t memType) = 0;
  // Keeps a private copy; 0xFFFFFFFF when no memory is left.
  virtual uint32_t setData(const void* data, uint32_t size) = 0;
  virtual const void* getData() const = 0;
  virtual uint32_t getDataSize() const = 0;
  // No caller uses these; kept so every implementation answers the same slots.
  virtual uint32_t reservedQuery() = 0;
  virtual uint32_t reservedQuery2() = 0;
};

class DspTensorApi final : public IDspTensor {
public:
  DspTensorApi() = default;
  ~DspTensorApi() override;
  DspTensorApi(const DspTensorApi&) = delete;
  DspTensorApi& operator=(const DspTensorApi&) = delete;

  // 0 when the record would not fit a u32 size field: no buffer matches it,
  // so the record is never written short.
  uint32_t getFlatDataSize() const override;
  uint32_t writeFlatData(void* buffer, uint32_t size) override;
  uint32_t reservedFlatDataOp() override { return 0xFFFFFFFF; }

  uint32_t setId(uint32_t id) override {
    m_id = id;
    return 0;
  }
  uint32_t getId() const override { return m_id; }
  uint32_t setType(uint32_t type) override {
    m_type = type;
    return 0;
  }
  uint32_t getType() const override { return m_type; }
  uint32_t setDataFormat(uint32_t format) override {
    m_dataFormat = format;
    return 0;
  }
  uint32_t getDataFormat() const override { return m_dataFormat; }
  uint32_t setDataType(uint32_t dataType) override {
    m_dataType = dataType;
    return 0;
  }
  uint32_t getDataType() const override { return m_dataType; }
  uint32_t setEncodingDefinition(uint32_t definition) override {
    m_encodingDefinition = definition;
    return 0;
  }
  uint32_t getEncodingDefinition() const override { return m_encodingDefinition; }
  uint32_t setQuantizationEncoding(uint32_t encoding) override {
    m_quantizationEncoding = encoding;
    return 0;
  }
  uint32_t getQuantizationEncoding() const override { return m_quantizationEncoding; }
  uint32_t setAxis(int32_t axis) override {
    m_axis = axis;
    return 0;
  }
  int32_t getAxis() const override { return m_axis; }
  uint32_t setScaleOffsets(const ScaleOffsetPair* pairs, uint32_t count) override;
  const ScaleOffsetPair* getScaleOffsets() const override {
    return m_scaleOffsets.empty() ? nullptr : m_scaleOffsets.data();
  }
  uint32_t getNumScaleOffsets() const override { return static_cast<uint32_t>(m_scaleOffsets.size()); }
  uint32_t setDimensions(std::vector<uint32_t> dims) override {
    m_dims = std::move(dims);
    return 0;
  }
  const std::vector<uint32_t>& getDimensions() const override { return m_dims; }
  uint32_t getMemType() const override { return m_memType; }
  uint32_t setMemType(uint32_t memType) override {
    m_memType = memType;
    return 0;
  }
  uint32_t setData(const void* data, uint32_t size) override;
  const void* getData() const override { return m_data; }
  uint32_t getDataSize() const override { return m_dataSize; }
  uint32_t reservedQuery() override { return 0xFFFFFFFF; }
  uint32_t reservedQuery2() override { return 0; }

private:
  uint32_t m_id = 0;
  uint32_t m_type = 0;
  uint32_t m_dataFormat = 0;
  uint32_t m_dataType = 0;
  uint32_t m_encodingDefinition = 0;
  uint32_t m_quantizationEncoding = 0;
  int32_t m_axis = 0;
  std::vector<ScaleOffsetPair> m_scaleOffsets;
  std::vector<uint32_t> m_dims;
  uint32_t m_memType = 0;
  void* m_data = nullptr;  // from the stub's aligned allocator
  uint32_t m_dataSize = 0;
};

// Null when a setter refuses (a null pair list with a non-zero count) or
// memory runs out; nothing half-built is left behind.
IDspTensor* createDspTensor(uint32_t type, uint32_t id, uint32_t dataFormat, uint32_t dataType,
                            uint32_t encodingDefinition, uint32_t quantizationEncoding, int32_t axis,
                            const ScaleOffsetPair* pairs, uint32_t pairCount, const uint32_t* dims, uint32_t rank,
                            uint32_t memType);
IDspTensor* createNullDspTensor(uint32_t id);

}  // namespace ume::dsp
