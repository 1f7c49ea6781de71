/*
 * Converts an application tensor into the host's execute entry and checks a whole execute against
 * the tensors the graph was prepared with. convertExecuteTensorData takes the buffer and shape
 * from the application and every other attribute from the prepared tensor. matchExecuteTensors
 * then compares each entry with its prepared tensor by position. checkExecuteTensorDims afterwards
 * requires all inputs and outputs to agree on being a multi-batch run. isBatchMultiple is the
 * shared test behind both checks.
 */
#include "DSP/src/DspExecuteTensor.hpp"

#include <algorithm>
#include <cstring>

#include "DSP/src/ApiTensorConversion.hpp"
#include "DSP/src/DspLog.hpp"
#include "api/UmeError.h"
#include "common/RecordFields.hpp"

namespace ume::dsp {

uint32_t convertExecuteTensorData(const Ume_Tensor_t& tensor, const IDspTensor& prepared, DspExecuteTensor* out) {
  const Ume_TensorV1_t& t = tensor.v1;
  // fieldWord reads the memory type as a plain word, so codes outside the enum reach the
  // comparison unchanged.
  const uint32_t memType = fieldWord(t.memType);
  if (memType == UME_TENSORMEMTYPE_MEMHANDLE) {
    UME_DSP_LOGE("Failed to get DSP memHandle info for tensor.\n");
    return UME_GRAPH_ERROR_INVALID_TENSOR;
  }
  if (t.clientBuf.data == nullptr) {
    UME_DSP_LOGE("tensor data can not be nullptr\n");
    return UME_GRAPH_ERROR_INVALID_TENSOR;
  }
  // Built in a local and moved out only at the end, so out is left untouched on every refusal.
  DspExecuteTensor entry;
  entry.data = t.clientBuf.data;
  entry.dataSize = t.clientBuf.dataSize;
  entry.type = prepared.getType();
  entry.id = prepared.getId();
  entry.dataFormat = prepared.getDataFormat();
  entry.dataType = prepared.getDataType();
  entry.encodingDefinition = prepared.getEncodingDefinition();
  entry.quantizationEncoding = prepared.getQuantizationEncoding();
  entry.axis = prepared.getAxis();
  const ScaleOffsetPair* pairs = prepared.getScaleOffsets();
  if (pairs != nullptr) entry.scaleOffsets.assign(pairs, pairs + prepared.getNumScaleOffsets());
  entry.dims = prepared.getDimensions();
  // The application's shape when it gives one. Its own rank bounds the read:
  // a rank that differs from the prepared one is then refused by the match.
  if (t.dimensions != nullptr) {
    // A rank of 0 with dimensions given takes the prepared rank as the count to read.
    const size_t rank = t.rank != 0 ? t.rank : entry.dims.size();
    entry.dims.assign(t.dimensions, t.dimensions + rank);
  }
  entry.memKind = memType;
  *out = std::move(entry);
  return 0;
}

// Prepared [2,3,4] against execute [6,3,4] is true (6 is 3×2). [2,3,4] itself is false because the
// first dimension must differ. [5,3,4] is false since 5 % 2 != 0. A prepared first dimension of 0
// is always false.
bool isBatchMultiple(const DspExecuteTensor& execute, const IDspTensor& prepared) {
  const std::vector<uint32_t>& e = execute.dims;
  const std::vector<uint32_t>& p = prepared.getDimensions();
  if (e.size() != p.size() || e.empty()) return false;
  if (e[0] == p[0] || p[0] == 0 || e[0] % p[0] != 0) return false;
  for (size_t i = 1; i < e.size(); ++i) {
    if (e[i] != p[i]) {
      UME_DSP_LOGE("found mismatched dims: execute: %u, prepared: %u\n", e[i], p[i]);
      return false;
    }
  }
  return true;
}

namespace {

// Scales are compared by their bits, so 0.0 and -0.0 differ while two NaNs with the same bits
// match.
bool samePair(const ScaleOffsetPair& a, const ScaleOffsetPair& b) {
  return std::memcmp(&a.scale, &b.scale, sizeof a.scale) == 0 && a.offset == b.offset;
}

bool matchOne(const DspExecuteTensor& e, const IDspTensor& p) {
  // A type above kDspTensorAppWrite is refused even when both sides carry it.
  if (e.type != p.getType() || e.type > kDspTensorAppWrite) return false;
  if (e.dataFormat != p.getDataFormat() || e.dataType != p.getDataType()) return false;
  if (e.encodingDefinition != p.getEncodingDefinition()) return false;
  const bool batchMultiple = e.dims != p.getDimensions() && isBatchMultiple(e, p);
  if (e.dims != p.getDimensions() && !batchMultiple) return false;
  // Only for encoding definition 1 are the scale-offset pairs compared one by one; the axis counts
  // only when the quantization encoding is also 1, and a prepared tensor with no pairs is refused.
  if (e.encodingDefinition == 1) {
    if (e.quantizationEncoding == 1 && e.axis != p.getAxis()) return false;
    if (e.quantizationEncoding != p.getQuantizationEncoding()) return false;
    const uint32_t count = p.getNumScaleOffsets();
    if (count == 0 || e.scaleOffsets.size() != count) return false;
    for (uint32_t i = 0; i < count; ++i) {
      if (!samePair(e.scaleOffsets[i], p.getScaleOffsets()[i])) return false;
    }
  }
  // A size of 0 is a tensor without elements (some dimension 0) only when
  // the type has an element size; otherwise it is a type the backend does
  // not store or a size beyond a u32.
  const uint32_t expected = computeDataSize(e.dataType, e.dims);
  const bool noElements = std::find(e.dims.begin(), e.dims.end(), 0u) != e.dims.end();
  if (dspElementSize(e.dataType) == 0 || (expected == 0 && !noElements)) return false;
  // For a batch multiple the buffer size is not compared with the expected size; otherwise it must
  // equal it exactly.
  return batchMultiple || expected == e.dataSize;
}

}  // namespace

// Lists must be the same length and line up position by position; a null prepared entry fails the
// match.
bool matchExecuteTensors(const std::vector<DspExecuteTensor>& execute, const std::vector<IDspTensor*>& prepared) {
  if (execute.size() != prepared.size()) return false;
  for (size_t i = 0; i < execute.size(); ++i) {
    if (prepared[i] == nullptr || !matchOne(execute[i], *prepared[i])) return false;
  }
  return true;
}

bool checkExecuteTensorDims(const std::vector<DspExecuteTensor>& inputs, const std::vector<IDspTensor*>& preparedInputs,
                            const std::vector<DspExecuteTensor>& outputs,
                            const std::vector<IDspTensor*>& preparedOutputs, bool* dynamic) {
  if (inputs.empty() || inputs.size() != preparedInputs.size() || outputs.size() != preparedOutputs.size())
    return false;
  // The first input decides whether the run is multi-batch; every other input and every output
  // must give the same answer, and dynamic is written only when they do.
  const bool batched = isBatchMultiple(inputs[0], *preparedInputs[0]);
  for (size_t i = 1; i < inputs.size(); ++i) {
    if (isBatchMultiple(inputs[i], *preparedInputs[i]) != batched) return false;
  }
  for (size_t i = 0; i < outputs.size(); ++i) {
    if (isBatchMultiple(outputs[i], *preparedOutputs[i]) != batched) return false;
  }
  if (dynamic != nullptr) *dynamic = batched;
  return true;
}

}  // namespace ume::dsp
