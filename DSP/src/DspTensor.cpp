/*
 * Implements the tensor description. Setters store the fields, and setData keeps a private copy of
 * static data in a block from the stub's aligned allocator. writeFlatData lays out the fields, the
 * scale-offset pairs, the dimensions and the data as one tensor record, whose size getFlatDataSize
 * reports. createDspTensor builds a tensor through its setters and returns null rather than a
 * partly set object. createNullDspTensor sets only an id and the null type, and setData fails when
 * the stub functions are unavailable.
 */
#include "DSP/src/DspTensor.hpp"

#include <memory>
#include <new>

#include "DSP/src/DspLog.hpp"
#include "DSP/src/StubLoader.hpp"

namespace ume::dsp {

namespace {
IDspTensor* buildTensor(uint32_t type, uint32_t id, uint32_t dataFormat, uint32_t dataType, uint32_t encodingDefinition,
                        uint32_t quantizationEncoding, int32_t axis, const ScaleOffsetPair* pairs, uint32_t pairCount,
                        const uint32_t* dims, uint32_t rank, uint32_t memType);
// Static data is handed to the remote side from cache-line-aligned blocks.
constexpr uint32_t kStaticDataAlignment = 128;
}  // namespace

DspTensorApi::~DspTensorApi() {
  if (m_data == nullptr) return;
  // The block came from the stub, which stays loaded for the library's life.
  const std::optional<StubFunctions> stub = stubFunctions();
  if (stub) stub->memory.alignedFree(m_data);
}

uint32_t DspTensorApi::getFlatDataSize() const {
  // The record size follows from the pair count, the rank and the data size. When flatSizeField
  // gives no value, because the size does not fit its 32-bit field, the result is 0.
  const std::optional<uint32_t> size =
      flatSizeField(tensorRecordBytes(m_scaleOffsets.size(), m_dims.size(), m_dataSize));
  return size.value_or(0);
}

uint32_t DspTensorApi::writeFlatData(void* buffer, uint32_t size) {
  const uint32_t expected = getFlatDataSize();
  FlatBufferCheck check = checkFlatBuffer(buffer, size, expected);
  // A size of 0 means the record could not be sized, so a buffer of size 0 is refused even though
  // it matches.
  if (check == FlatBufferCheck::Ok && expected == 0) check = FlatBufferCheck::WrongSize;
  if (check != FlatBufferCheck::Ok) {
    logFlatBufferRefusal(check);
    return 0xFFFFFFFF;
  }
  FlatWriter writer(buffer, size);
  writer.header(FlatDataTag::Tensor);
  // Fixed fields sit at fixed offsets after the header, up to offset 44; the variable part starts
  // at kTensorRecordFixedBytes.
  writer.u32(8, m_id);
  writer.u32(12, m_type);
  writer.u32(16, m_dataFormat);
  writer.u32(20, m_dataType);
  writer.u32(24, m_encodingDefinition);
  writer.u32(28, m_quantizationEncoding);
  writer.i32(32, m_axis);
  writer.u32(36, getNumScaleOffsets());
  writer.u32(40, static_cast<uint32_t>(m_dims.size()));
  writer.u32(44, m_dataSize);
  // For example, two pairs and rank 4 put the pairs at 56 and 64, the dimensions at 72, 76, 80 and
  // 84, and the data at 88.
  uint32_t offset = kTensorRecordFixedBytes;
  for (const ScaleOffsetPair& pair : m_scaleOffsets) {
    writer.f32(offset, pair.scale);
    writer.i32(offset + 4, pair.offset);
    offset += 8;
  }
  for (uint32_t dim : m_dims) {
    writer.u32(offset, dim);
    offset += 4;
  }
  // The data copy is bounded by the space left in the buffer after the dimensions.
  if (m_data != nullptr) boundedCopy(writer.at(offset), size - offset, m_data, m_dataSize);
  // The result follows writer.ok(), so a failure the writer noted during any of the writes above
  // is reported as 0xFFFFFFFF.
  return writer.ok() ? 0 : 0xFFFFFFFF;
}

uint32_t DspTensorApi::setScaleOffsets(const ScaleOffsetPair* pairs, uint32_t count) {
  // The check comes before assign, so a refused call keeps the old pairs. A null list with count 0
  // clears them.
  if (pairs == nullptr && count > 0) return 0xFFFFFFFF;
  m_scaleOffsets.assign(pairs, pairs + count);
  return 0;
}

uint32_t DspTensorApi::setData(const void* data, uint32_t size) {
  const std::optional<StubFunctions> stub = stubFunctions();
  // The new block is obtained before the old one is freed, so on failure the tensor keeps its
  // previous data and size.
  void* block = stub ? stub->memory.alignedMalloc(kStaticDataAlignment, size) : nullptr;
  if (block == nullptr) {
    UME_DSP_LOGE("exits with -1, fail to allocate memory\n");
    return 0xFFFFFFFF;
  }
  // stub is engaged here, because block is non-null only when it was.
  if (m_data != nullptr) stub->memory.alignedFree(m_data);
  m_data = block;
  boundedCopy(m_data, size, data, size);
  m_dataSize = size;
  return 0;
}

IDspTensor* createDspTensor(uint32_t type, uint32_t id, uint32_t dataFormat, uint32_t dataType,
                            uint32_t encodingDefinition, uint32_t quantizationEncoding, int32_t axis,
                            const ScaleOffsetPair* pairs, uint32_t pairCount, const uint32_t* dims, uint32_t rank,
                            uint32_t memType) {
  // buildTensor allocates the tensor object and its vectors. A std::bad_alloc from any of these
  // becomes a null result, and the unique_ptr frees the partly built tensor.
  try {
    return buildTensor(type, id, dataFormat, dataType, encodingDefinition, quantizationEncoding, axis, pairs, pairCount,
                       dims, rank, memType);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

namespace {
IDspTensor* buildTensor(uint32_t type, uint32_t id, uint32_t dataFormat, uint32_t dataType, uint32_t encodingDefinition,
                        uint32_t quantizationEncoding, int32_t axis, const ScaleOffsetPair* pairs, uint32_t pairCount,
                        const uint32_t* dims, uint32_t rank, uint32_t memType) {
  auto tensor = std::make_unique<DspTensorApi>();
  const bool set = tensor->setId(id) == 0 && tensor->setType(type) == 0 && tensor->setDataFormat(dataFormat) == 0 &&
                   tensor->setDataType(dataType) == 0 && tensor->setEncodingDefinition(encodingDefinition) == 0 &&
                   tensor->setQuantizationEncoding(quantizationEncoding) == 0 && tensor->setAxis(axis) == 0 &&
                   tensor->setScaleOffsets(pairs, pairCount) == 0 && tensor->setMemType(memType) == 0;
  // On either refusal, the unique_ptr deletes the tensor before returning. A null dims pointer
  // with rank 0 passes and gives an empty dimension list.
  if (!set || (dims == nullptr && rank > 0)) return nullptr;
  tensor->setDimensions(std::vector<uint32_t>(dims, dims + rank));
  return tensor.release();
}
}  // namespace

IDspTensor* createNullDspTensor(uint32_t id) {
  // Nothrow new gives null instead of throwing. The two setters that follow always return 0 in
  // DspTensorApi.
  auto* tensor = new (std::nothrow) DspTensorApi();
  if (tensor == nullptr) return nullptr;
  tensor->setId(id);
  tensor->setType(kDspTensorNull);
  return tensor;
}

}  // namespace ume::dsp
