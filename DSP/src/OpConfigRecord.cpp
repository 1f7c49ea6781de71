/*
 * Sizes and writes the flat op-config record. Its fixed part holds the package and type names and
 * three counts, and then comes one piece per input, output and parameter, in that order. A
 * parameter piece is a 72-byte head, then 16 more bytes for a scalar value, then the tensor record
 * for a tensor parameter. Both entry points plan the record afresh through recordBytes, converting
 * every tensor, and writeOpConfigFlatData checks the caller's size against that plan and then
 * writes from it. The total is rounded to the flat alignment and must fit a u32.
 */
#include "DSP/src/OpConfigRecord.hpp"

#include <memory>
#include <vector>

#include "DSP/src/ApiTensorConversion.hpp"
#include "DSP/src/DspDataTypes.hpp"
#include "DSP/src/DspLog.hpp"
#include "DSP/src/DspTensor.hpp"
#include "DSP/src/FlatData.hpp"
#include "common/RecordFields.hpp"

namespace ume::dsp {

namespace {

// Each parameter head holds its type word at its start and its name from byte 4; the scalar value,
// when there is one, follows the head.
constexpr uint32_t kParamHeadBytes = 72;
constexpr uint32_t kScalarBytes = 16;

// One piece of the record after its fixed part, in record order.
struct RecordPiece {
  const char* part;                    // "input", "output" or "param", for messages
  std::unique_ptr<IDspTensor> tensor;  // a tensor record (inputs, outputs, tensor params)
  // Null for input and output pieces; a tensor parameter has both this and tensor set.
  const Ume_Param_t* param = nullptr;  // a parameter entry
};

// A static input travels without its data and is not validated: the
// skeleton only needs its description.
IDspTensor* staticInputDescription(const Ume_TensorV1_t& t) {
  const Ume_QuantizeParams_t& q = t.quantizeParams;
  uint32_t definition = 0, encoding = 0, pairCount = 0;
  int32_t axis = 0;
  const ScaleOffsetPair* pairs = nullptr;
  const uint32_t dataType = fieldWord(t.dataType);
  const uint32_t givenDefinition = fieldWord(q.encodingDefinition);
  const uint32_t givenEncoding = fieldWord(q.quantizationEncoding);
  if (isFixedPointDataType(dataType)) {
    // Per-axis encoding sets both flags to 1 and points the pairs at the config's own per-axis
    // scale/offset array.
    if (givenDefinition == UME_DEFINITION_DEFINED && givenEncoding == UME_QUANTIZATION_ENCODING_AXIS_SCALE_OFFSET) {
      definition = encoding = 1;
      axis = q.axisScaleOffsetEncoding.axis;
      pairs = reinterpret_cast<const ScaleOffsetPair*>(q.axisScaleOffsetEncoding.scaleOffset);
      pairCount = q.axisScaleOffsetEncoding.numScaleOffsets;
    } else if ((givenDefinition == UME_DEFINITION_DEFINED && givenEncoding == UME_QUANTIZATION_ENCODING_SCALE_OFFSET) ||
               givenDefinition == UME_DEFINITION_IMPL_GENERATED) {
      // A defined single scale/offset gives definition 1; an implementation-generated one gives 0.
      // Either way the one pair is passed, and encoding stays 0.
      definition = givenDefinition == UME_DEFINITION_DEFINED ? 1 : 0;
      pairs = reinterpret_cast<const ScaleOffsetPair*>(&q.scaleOffsetEncoding);
      pairCount = 1;
    }
  }
  return createDspTensor(kDspTensorStatic, t.id, 0, dataType, definition, encoding, axis, pairs, pairCount,
                         t.dimensions, t.rank, fieldWord(t.memType));
}

std::unique_ptr<IDspTensor> convertForRecord(const Ume_Tensor_t& tensor, bool isInput) {
  // Only version-1 static inputs take this road; static outputs and parameters go through the full
  // conversion.
  if (isInput && isTensorV1(tensor) && fieldWord(tensor.v1.type) == UME_TENSOR_TYPE_STATIC)
    return std::unique_ptr<IDspTensor>(staticInputDescription(tensor.v1));
  IDspTensor* converted = nullptr;
  if (convertApiTensorToDspTensor(tensor, &converted) != 0) return nullptr;
  return std::unique_ptr<IDspTensor>(converted);
}

// Converts every tensor of the op config in record order; false (with the
// message) at the first one that cannot be converted.
bool planRecord(const Ume_OpConfig_t& config, std::vector<RecordPiece>& pieces) {
  const Ume_OpConfigV1_t& op = config.v1;
  const char* opName = op.name != nullptr ? op.name : "";
  auto addTensor = [&](const Ume_Tensor_t& tensor, const char* part, bool isInput) {
    RecordPiece piece{part, convertForRecord(tensor, isInput)};
    // A flat size of 0 counts as a failed conversion, because these sizes are what the record size
    // is summed from.
    if (!piece.tensor || piece.tensor->getFlatDataSize() == 0) {
      UME_DSP_LOGE("Op %s %s tensor convert to dsp tensor error\n", opName, part);
      return false;
    }
    pieces.push_back(std::move(piece));
    return true;
  };
  // Inputs, then outputs, then params: writeOpConfigFlatData walks the pieces in this same order,
  // so the record layout follows it.
  for (uint32_t i = 0; i < op.numOfInputs; ++i) {
    if (!addTensor(op.inputTensors[i], "input", true)) return false;
  }
  for (uint32_t i = 0; i < op.numOfOutputs; ++i) {
    if (!addTensor(op.outputTensors[i], "output", false)) return false;
  }
  for (uint32_t i = 0; i < op.numOfParams; ++i) {
    const Ume_Param_t& param = op.params[i];
    RecordPiece piece{"param", nullptr, &param};
    // Only tensor parameters carry a converted tensor; every other parameter type keeps just the
    // param pointer.
    if (fieldWord(param.paramType) == UME_PARAMTYPE_TENSOR) {
      piece.tensor = convertForRecord(param.tensorParam, false);
      if (!piece.tensor || piece.tensor->getFlatDataSize() == 0) {
        UME_DSP_LOGE("Op %s param tensor convert to dsp tensor error\n", opName);
        return false;
      }
    }
    pieces.push_back(std::move(piece));
  }
  return true;
}

uint64_t pieceBytes(const RecordPiece& piece) {
  // Example: a scalar param takes 72 + 16 = 88 bytes, a tensor param whose record is 40 bytes
  // takes 72 + 40 = 112, and an input takes only its tensor record's size.
  uint64_t bytes = piece.tensor ? piece.tensor->getFlatDataSize() : 0;
  if (piece.param != nullptr)
    bytes += kParamHeadBytes + (fieldWord(piece.param->paramType) == UME_PARAMTYPE_SCALAR ? kScalarBytes : 0);
  return bytes;
}

// The record size in 64 bits; 0 when a tensor cannot be converted.
uint64_t recordBytes(const Ume_OpConfig_t& config, std::vector<RecordPiece>& pieces) {
  // On failure the pieces may be partly filled; both callers drop them with their local vector.
  if (!isOpConfigV1(config) || !planRecord(config, pieces)) return 0;
  uint64_t bytes = kOpConfigRecordFixedBytes;
  for (const RecordPiece& piece : pieces) bytes += pieceBytes(piece);
  // Example: the 152-byte fixed part plus a 44-byte input record gives 196, which is rounded up to
  // 200.
  return roundUpToFlatAlignment(bytes);
}

}  // namespace

uint32_t getOpConfigFlatDataSize(const Ume_OpConfig_t& config) {
  std::vector<RecordPiece> pieces;
  const uint64_t bytes = recordBytes(config, pieces);
  // Both an oversized record and a failed plan come out as 0, but only the oversized case is
  // logged here; conversion failures have already logged in planRecord.
  if (bytes != 0 && !flatSizeField(bytes)) UME_DSP_LOGE("Op config record size exceeds UINT32_MAX\n");
  // The size field is empty when bytes exceed the u32 range, so the result is then 0.
  return flatSizeField(bytes).value_or(0);
}

uint32_t writeOpConfigFlatData(const Ume_OpConfig_t& config, uint32_t size, void* buffer) {
  std::vector<RecordPiece> pieces;
  const uint64_t needed = recordBytes(config, pieces);
  // Here a failed plan returns 0xFFFFFFFF rather than 0, because 0 means success for this
  // function.
  if (needed == 0) return 0xFFFFFFFF;
  // needed is 64-bit, so a record too large for a u32 is refused here as larger than any size.
  if (size < needed) {
    UME_DSP_LOGE("The flatdata size is smaller than the required size.\n");
    return 0xFFFFFFFF;
  }
  // The size is checked before the buffer, so a null buffer given together with a too-small size
  // reports the size message.
  if (buffer == nullptr || !isFlatAligned(buffer)) {
    logFlatBufferRefusal(buffer == nullptr ? FlatBufferCheck::NullBuffer : FlatBufferCheck::Misaligned);
    return 0xFFFFFFFF;
  }
  const Ume_OpConfigV1_t& op = config.v1;
  FlatWriter writer(buffer, size);
  writer.header(FlatDataTag::OpConfig);
  // Fixed-part layout after the 8-byte header: package name at 8, type name at 72, and the counts
  // at 136, 140 and 144, all inside the 152 fixed bytes.
  writer.name(8, kOpNameFieldBytes, op.packageName);
  writer.name(72, kOpNameFieldBytes, op.typeName);
  writer.u32(136, op.numOfInputs);
  writer.u32(140, op.numOfOutputs);
  writer.u32(144, op.numOfParams);
  uint32_t offset = kOpConfigRecordFixedBytes;
  for (const RecordPiece& piece : pieces) {
    // A tensor parameter writes its head first and its tensor record straight after it, which
    // matches the sum in pieceBytes.
    if (piece.param != nullptr) {
      writer.u32(offset, fieldWord(piece.param->paramType));
      writer.name(offset + 4, kOpNameFieldBytes, piece.param->name);
      offset += kParamHeadBytes;
      if (fieldWord(piece.param->paramType) == UME_PARAMTYPE_SCALAR) {
        writeScalarValue(writer, offset, piece.param->scalarParam);
        offset += kScalarBytes;
      }
    }
    if (piece.tensor) {
      const uint32_t bytes = piece.tensor->getFlatDataSize();
      // The same tensor objects that were sized during planning are written here, so bytes agrees
      // with what recordBytes added up.
      if (piece.tensor->writeFlatData(writer.at(offset), bytes) != 0) {
        UME_DSP_LOGE("Op %s %s tensor write flat data error\n", op.name != nullptr ? op.name : "", piece.part);
        return 0xFFFFFFFF;
      }
      offset += bytes;
    }
  }
  // Any failure the writer recorded while writing the header, names or words turns into
  // 0xFFFFFFFF.
  return writer.ok() ? 0 : 0xFFFFFFFF;
}

}  // namespace ume::dsp
