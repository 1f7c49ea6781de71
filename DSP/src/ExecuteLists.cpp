#include "DSP/src/ExecuteLists.hpp"

#include "DSP/src/ApiTensorConversion.hpp"
#include "DSP/src/FlatData.hpp"

namespace ume::dsp {

namespace {

uint64_t roundUpToSlot(uint64_t bytes) {
  return (bytes + (kExecuteSlotAlignment - 1)) & ~uint64_t{kExecuteSlotAlignment - 1};
}

uint64_t recordsEnd(const std::vector<DspExecuteTensor>& tensors) {
  uint64_t end = kExecuteListHeaderBytes;
  for (const DspExecuteTensor& tensor : tensors) end += executeTensorRecordBytes(tensor);
  return end;
}

}  // namespace

std::vector<DspExecuteTensor> buildExecuteTensors(const std::vector<IDspTensor*>& tensors) {
  std::vector<DspExecuteTensor> out;
  out.reserve(tensors.size());
  for (const IDspTensor* tensor : tensors) {
    DspExecuteTensor entry;
    entry.type = tensor->getType();
    entry.id = tensor->getId();
    entry.dataFormat = tensor->getDataFormat();
    entry.dataType = tensor->getDataType();
    entry.encodingDefinition = tensor->getEncodingDefinition();
    entry.quantizationEncoding = tensor->getQuantizationEncoding();
    entry.axis = tensor->getAxis();
    if (const ScaleOffsetPair* pairs = tensor->getScaleOffsets())
      entry.scaleOffsets.assign(pairs, pairs + tensor->getNumScaleOffsets());
    entry.dims = tensor->getDimensions();
    entry.memKind = tensor->getMemType();
    entry.dataSize = computeDataSize(entry.dataType, entry.dims);
    out.push_back(std::move(entry));
  }
  return out;
}

uint64_t executeTensorRecordBytes(const DspExecuteTensor& tensor) {
  return roundUpToFlatAlignment(kExecuteTensorFixedBytes + 8 * uint64_t{tensor.scaleOffsets.size()} +
                                4 * uint64_t{tensor.dims.size()});
}

uint64_t getExecuteDataSize(const std::vector<DspExecuteTensor>& tensors) {
  uint64_t size = roundUpToSlot(recordsEnd(tensors));
  for (const DspExecuteTensor& tensor : tensors) size += roundUpToSlot(tensor.dataSize);
  return size;
}

bool writeExecuteData(void* list, uint32_t size, const std::vector<DspExecuteTensor>& tensors) {
  if (list == nullptr || getExecuteDataSize(tensors) > size) return false;
  const uint64_t dataOffset = roundUpToSlot(recordsEnd(tensors));
  FlatWriter writer(list, size);
  writer.header(FlatDataTag::Execute);
  writer.u32(8, static_cast<uint32_t>(tensors.size()));
  writer.u32(12, static_cast<uint32_t>(dataOffset));
  uint32_t offset = kExecuteListHeaderBytes;
  uint64_t slot = 0;
  for (const DspExecuteTensor& tensor : tensors) {
    const auto recordSize = static_cast<uint32_t>(executeTensorRecordBytes(tensor));
    writer.header(recordSize, FlatDataTag::ExecuteTensor, offset);
    writer.u32(offset + 8, tensor.type);
    writer.u32(offset + 12, tensor.id);
    writer.u32(offset + 16, tensor.dataFormat);
    writer.u32(offset + 20, tensor.dataType);
    writer.u32(offset + 24, tensor.encodingDefinition);
    writer.u32(offset + 28, tensor.quantizationEncoding);
    writer.i32(offset + 32, tensor.axis);
    writer.u32(offset + 36, static_cast<uint32_t>(tensor.scaleOffsets.size()));
    writer.u32(offset + 40, static_cast<uint32_t>(tensor.dims.size()));
    writer.u32(offset + 44, tensor.dataSize);
    writer.u32(offset + 48, static_cast<uint32_t>(slot));
    uint32_t at = offset + kExecuteTensorFixedBytes;
    for (const ScaleOffsetPair& pair : tensor.scaleOffsets) {
      writer.f32(at, pair.scale);
      writer.i32(at + 4, pair.offset);
      at += 8;
    }
    for (uint32_t dim : tensor.dims) {
      writer.u32(at, dim);
      at += 4;
    }
    offset += recordSize;
    slot += roundUpToSlot(tensor.dataSize);
  }
  return writer.ok();
}

}  // namespace ume::dsp
