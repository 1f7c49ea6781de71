/*
 * Lays out, fills and reads back the execute lists. buildExecuteTensors turns prepared tensors
 * into DspExecuteTensor entries. getExecuteDataSize and writeExecuteData then size and write the
 * header, one record per tensor, and the 128-aligned data slots that follow the records.
 * copyExecuteData sets memory fields and fills input slots before a run, and readGraphOutputs
 * copies output slots and scale-offset pairs back after it. Both later steps find records by
 * walking the size words and slot offsets that writeExecuteData wrote, so they need a list written
 * for the same tensors in the same order.
 */
#include "DSP/src/ExecuteLists.hpp"

#include <algorithm>
#include <cstring>

#include "DSP/src/ApiTensorConversion.hpp"
#include "DSP/src/DspLog.hpp"
#include "DSP/src/FlatData.hpp"
#include "api/UmeTensor.h"

namespace ume::dsp {

namespace {

// Both copy steps return this value when a copy falls short of a tensor's data size.
constexpr uint32_t kListCopyFailed = 3;

uint64_t roundUpToSlot(uint64_t bytes) {
  // Rounds up to a multiple of 128 by masking: 1 becomes 128, 128 stays 128, 129 becomes 256.
  return (bytes + (kExecuteSlotAlignment - 1)) & ~uint64_t{kExecuteSlotAlignment - 1};
}

uint64_t recordsEnd(const std::vector<DspExecuteTensor>& tensors) {
  // Offset just past the last record: the 16-byte header plus each record's rounded size. The data
  // area starts at this offset rounded up to a slot.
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
    // A tensor with no pair array leaves scaleOffsets empty, and its record then carries no pairs.
    if (const ScaleOffsetPair* pairs = tensor->getScaleOffsets())
      entry.scaleOffsets.assign(pairs, pairs + tensor->getNumScaleOffsets());
    entry.dims = tensor->getDimensions();
    entry.memKind = tensor->getMemType();
    // dataSize is taken from the shape and data type, the same value executeSlotBytes gives, not
    // from any application buffer.
    entry.dataSize = computeDataSize(entry.dataType, entry.dims);
    out.push_back(std::move(entry));
  }
  return out;
}

uint32_t executeSlotBytes(const DspExecuteTensor& tensor) { return computeDataSize(tensor.dataType, tensor.dims); }

uint64_t executeTensorRecordBytes(const DspExecuteTensor& tensor) {
  // Fixed part plus 8 per pair and 4 per dimension, rounded to 8. For example, one pair and rank 4
  // gives 64 + 8 + 16 = 88, while rank 3 with no pairs gives 76, rounded to 80.
  return roundUpToFlatAlignment(kExecuteTensorFixedBytes + 8 * uint64_t{tensor.scaleOffsets.size()} +
                                4 * uint64_t{tensor.dims.size()});
}

uint64_t getExecuteDataSize(const std::vector<DspExecuteTensor>& tensors) {
  // Example: one tensor of rank 3 with no pairs ends its records at 16 + 80 = 96, rounded to 128.
  // A 1000-byte slot then adds 1024, for 1152 in all. An empty list gives 16, rounded to 128.
  uint64_t size = roundUpToSlot(recordsEnd(tensors));
  for (const DspExecuteTensor& tensor : tensors) size += roundUpToSlot(executeSlotBytes(tensor));
  return size;
}

bool writeExecuteData(void* list, uint32_t size, const std::vector<DspExecuteTensor>& tensors) {
  // The full 64-bit size is checked before the writer zeroes anything, so a buffer too small
  // leaves the list untouched.
  if (list == nullptr || getExecuteDataSize(tensors) > size) return false;
  const uint64_t dataOffset = roundUpToSlot(recordsEnd(tensors));
  FlatWriter writer(list, size);
  writer.header(FlatDataTag::Execute);
  writer.u32(8, static_cast<uint32_t>(tensors.size()));
  // Offset from the list start where the slots begin; listRecords reads it back from this word.
  writer.u32(12, static_cast<uint32_t>(dataOffset));
  uint32_t offset = kExecuteListHeaderBytes;
  uint64_t slot = 0;
  for (const DspExecuteTensor& tensor : tensors) {
    const auto recordSize = static_cast<uint32_t>(executeTensorRecordBytes(tensor));
    // Each record's size word is what listRecords adds to step to the next record.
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
    writer.u32(offset + 44, executeSlotBytes(tensor));
    // The slot offset is relative to the data area, not to the list start.
    writer.u32(offset + 48, static_cast<uint32_t>(slot));
    // Pairs, then dimensions, follow the 64 fixed bytes. readGraphOutputs reads the pairs back
    // from this same place.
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
    // The next slot starts after this one rounded to 128, the same per-tensor sum
    // getExecuteDataSize adds.
    slot += roundUpToSlot(executeSlotBytes(tensor));
  }
  return writer.ok();
}

namespace {

// A record of a written list, found by walking the records from the header.
struct ListRecord {
  uint8_t* record;
  uint8_t* slot;
  uint32_t slotBytes;
};

// Precondition: the list was written by writeExecuteData for at least count tensors. Each step
// moves on by the record's own size word and does not check it against the list's size.
std::vector<ListRecord> listRecords(void* list, size_t count) {
  auto* bytes = static_cast<uint8_t*>(list);
  const uint32_t dataOffset = loadU32(bytes, 12);
  std::vector<ListRecord> records;
  uint32_t offset = kExecuteListHeaderBytes;
  for (size_t i = 0; i < count; ++i) {
    uint8_t* record = bytes + offset;
    // The slot address is the list base plus the header's data offset plus the record's slot
    // offset; the slot size comes from word 44.
    records.push_back({record, bytes + dataOffset + loadU32(record, 48), loadU32(record, 44)});
    offset += loadU32(record, 0);
  }
  return records;
}

// Little-endian store, matching FlatWriter::u32, into a list that was already written and has no
// writer.
void storeU32(uint8_t* at, uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

// The memory kind goes at word 52. The handle at word 56 is written only for handle tensors; other
// kinds leave that word as it stands.
void writeMemoryFields(uint8_t* record, const DspExecuteTensor& tensor) {
  storeU32(record + 52, tensor.memKind);
  if (tensor.memKind == UME_TENSORMEMTYPE_MEMHANDLE) storeU32(record + 56, tensor.memHandle);
}

}  // namespace

uint32_t copyExecuteData(void* inputList, const std::vector<DspExecuteTensor>& inputs, void* outputList,
                         const std::vector<DspExecuteTensor>& outputs) {
  const std::vector<ListRecord> in = listRecords(inputList, inputs.size());
  for (size_t i = 0; i < inputs.size(); ++i) {
    writeMemoryFields(in[i].record, inputs[i]);
    // Handle tensors pass no data through their slot, so only their memory fields are set.
    if (inputs[i].memKind == UME_TENSORMEMTYPE_MEMHANDLE) continue;
    // boundedCopy copies min(slot, data size), so data larger than its slot shows as a short copy.
    // A null data pointer copies 0 and fails unless dataSize is also 0.
    const uint32_t copied = boundedCopy(in[i].slot, in[i].slotBytes, inputs[i].data, inputs[i].dataSize);
    if (copied < inputs[i].dataSize) {
      UME_DSP_LOGE("Not enough space to copy the execute data, expected %zu bytes, copied %zu bytes\n",
                   static_cast<size_t>(inputs[i].dataSize), static_cast<size_t>(copied));
      return kListCopyFailed;
    }
  }
  const std::vector<ListRecord> out = listRecords(outputList, outputs.size());
  // Outputs get only their memory fields; the run fills their slots.
  for (size_t i = 0; i < outputs.size(); ++i) writeMemoryFields(out[i].record, outputs[i]);
  return 0;
}

uint32_t readGraphOutputs(void* outputList, std::vector<DspExecuteTensor>& outputs) {
  const std::vector<ListRecord> out = listRecords(outputList, outputs.size());
  for (size_t i = 0; i < outputs.size(); ++i) {
    DspExecuteTensor& tensor = outputs[i];
    if (tensor.memKind != UME_TENSORMEMTYPE_MEMHANDLE) {
      // Copies slot bytes into the application buffer, up to dataSize. A slot smaller than
      // dataSize, or a null buffer with a non-zero size, counts as failure.
      const uint32_t copied = boundedCopy(tensor.data, tensor.dataSize, out[i].slot, out[i].slotBytes);
      if (copied < tensor.dataSize) {
        UME_DSP_LOGI("Failed to read graph outputs. Expected %zu bytes, read %zu\n",
                     static_cast<size_t>(tensor.dataSize), static_cast<size_t>(copied));
        return kListCopyFailed;
      }
    }
    // The skeleton's pairs for this output, never more than the host holds.
    const uint32_t pairs =
        std::min<uint32_t>(loadU32(out[i].record, 36), static_cast<uint32_t>(tensor.scaleOffsets.size()));
    // Copied as raw 8-byte pairs from just after the fixed fields, where writeExecuteData put
    // them. An output with no host pairs takes none.
    if (pairs > 0) std::memcpy(tensor.scaleOffsets.data(), out[i].record + kExecuteTensorFixedBytes, 8 * size_t{pairs});
  }
  UME_DSP_LOGI("exits with %u\n", 0u);
  return 0;
}

}  // namespace ume::dsp
