/*
 * Builds the STATIC tensors a convolution node owns and binds in place of graph tensors: weights
 * with one axis moved to the front, signed 8-bit weights stored as unsigned bytes, and quantized
 * biases requantized to int32. ConvertedOperand::make records the source and the conversion, and
 * converts at once only when the source is STATIC. It then creates the owned tensor through
 * makeNodeTensor, with dims and quantization adjusted the same way the data is. refresh runs the
 * same convert for any other source and writes the result into that same tensor, so both paths
 * produce identical layouts and sizes.
 */
#include "CPU/nodes/ConvolutionOperands.hpp"

#include <cstring>

#include "CPU/nodes/BiasRequantization.hpp"
#include "CPU/nodes/WeightLayout.hpp"
#include "CPU/src/CpuGraph.hpp"
#include "CPU/src/CpuRegistries.hpp"
#include "CPU/src/CpuTensor.hpp"
#include "CPU/src/QuantizationConventions.hpp"
#include "CPU/src/TensorDataTypes.hpp"
#include "common/QuantizationRecords.hpp"

namespace ume::cpu {

namespace {

// The source's quantization as the CPU backend reads it, a per-axis axis
// moved as the layout moves it.
OperandQuantization movedQuantization(const CpuTensor& source, OperandConversion conversion) {
  // A per-axis axis index names an axis of the source layout, so it is remapped to name the same
  // channel after the move; a per-tensor quantization is left as it is.
  OperandQuantization q = cpuQuantization(source);
  const uint32_t rank = source.getRank();
  if (q.isPerAxis()) {
    q.axis = conversion == OperandConversion::LastDimFirst ? axisAfterLastDimFirst(q.axis, rank)
                                                           : axisAfterSecondLastFirst(q.axis, rank);
  }
  return q;
}

// A signed quantization's offset (the negated zero point) as the unsigned
// bytes of the same values take it: 128 lower.
OperandQuantization unsignedQuantization(OperandQuantization q) {
  // Only a per-tensor offset changes; per-axis values pass through untouched. Example: a signed
  // zero point of 5 is offset -5; as unsigned bytes (v + 128) the zero point is 133, so the offset
  // is -133 = -5 - 128.
  if (q.isPerTensor()) q.offset -= 128;
  return q;
}

// Moves the dimension the data copy moves to index 0: [3,3,8,16] becomes [16,3,3,8] for
// LastDimFirst and [8,3,3,16] for SecondLastFirst. Rank 0 or 1 is returned unchanged.
std::vector<uint32_t> movedDims(const CpuTensor& source, OperandConversion conversion) {
  std::vector<uint32_t> dims(source.getDimensions(), source.getDimensions() + source.getRank());
  if (dims.size() < 2) return dims;
  const size_t from = conversion == OperandConversion::LastDimFirst ? dims.size() - 1 : dims.size() - 2;
  const uint32_t moved = dims[from];
  dims.erase(dims.begin() + static_cast<std::ptrdiff_t>(from));
  dims.insert(dims.begin(), moved);
  return dims;
}

}  // namespace

Ume_ErrorHandle_t makeNodeTensor(Ume_GraphHandle_t graph, Ume_DataType_t dataType, const std::vector<uint32_t>& dims,
                                 const Ume_QuantizeParams_t& quantization, const void* data,
                                 std::shared_ptr<CpuTensor>& out) {
  std::vector<uint32_t> dimensions = dims;
  Ume_Tensor_t record{};
  record.version = UME_TENSOR_VERSION_1;
  record.v1.id = 0;
  record.v1.name = "name";
  record.v1.type = UME_TENSOR_TYPE_STATIC;
  record.v1.dataFormat = 0;
  record.v1.dataType = dataType;
  record.v1.quantizeParams = quantization;
  record.v1.rank = static_cast<uint32_t>(dimensions.size());
  record.v1.dimensions = dimensions.data();
  record.v1.memType = UME_TENSORMEMTYPE_RAW;
  // The byte count is the element size times every dim, so int32 [16] gives 64 bytes; any zero dim
  // gives 0.
  uint64_t bytes = apiElementSize(dataType);
  for (uint32_t d : dims) bytes *= d;
  // A STATIC tensor copies its data at creation; an empty one gets zeros.
  std::vector<uint8_t> zeros;
  if (data == nullptr) {
    // Dynamic operands reach here with no data, so their tensor starts as zeros until refresh
    // fills it. At least one byte is kept so the buffer pointer is never null, even for zero
    // bytes.
    zeros.assign(bytes > 0 ? bytes : 1, 0);
    data = zeros.data();
  }
  record.v1.clientBuf.data = const_cast<void*>(data);
  record.v1.clientBuf.dataSize = static_cast<uint32_t>(bytes);
  auto tensor = std::make_shared<CpuTensor>();
  const Ume_ErrorHandle_t status = tensor->initGraphTensor(record, lookupGraph(graph));
  // On failure `out` is left as it was.
  if (status != UME_SUCCESS) return status;
  out = std::move(tensor);
  return UME_SUCCESS;
}

Ume_QuantizeParams_t accumulatorQuantization(float scale) {
  OperandQuantization q;
  q.form = QuantizationForm::PerTensor;
  q.scale = scale;
  return QuantizationRecord(q).record();
}

BiasScales BiasScales::of(const Ume_Tensor_t& input, const Ume_Tensor_t& weights) {
  BiasScales scales;
  scales.inputScale = perTensorScale(cpuQuantization(input));
  // Only a version-1 weights record yields scales; otherwise the list stays empty and
  // accumulatorScale gives 0.
  if (weights.version == UME_TENSOR_VERSION_1) scales.weightScales = ume::cpu::weightScales(weights.v1);
  return scales;
}

// Only the first weight scale enters the owned bias tensor's stated scale. Example: input 0.5 with
// weights {0.02, 0.04} gives 0.01. requantizeBias still receives the whole list.
float BiasScales::accumulatorScale() const { return inputScale * (weightScales.empty() ? 0.0f : weightScales[0]); }

bool biasNeedsRequantization(Ume_DataType_t dataType, const Ume_Tensor_t& biasRecord) {
  if (dataType == UME_DATATYPE_UFIXED_POINT_8 || dataType == UME_DATATYPE_UINT_8) return true;
  // An int32 bias whose record states scale 0 is passed to kernels as it is; a non-zero scale
  // sends it through requantization.
  return dataType == UME_DATATYPE_SFIXED_POINT_32 && perTensorScale(cpuQuantization(biasRecord)) != 0.0f;
}

WeightBytes bytesForUnsignedZeroPoint(const CpuTensor& weights) {
  const OperandQuantization q = cpuQuantization(weights);
  if (weights.getDataType() != UME_DATATYPE_SFIXED_POINT_8) return WeightBytes::AsGiven;
  // Per-axis signed weights, and per-tensor ones with offset 0, keep their bytes.
  return q.isPerTensor() && q.offset != 0 ? WeightBytes::SignedAsUnsigned : WeightBytes::AsGiven;
}

Ume_ErrorHandle_t ConvertedOperand::make(Ume_GraphHandle_t graph, std::shared_ptr<CpuTensor> source,
                                         OperandConversion conversion, BiasScales scales, WeightBytes bytes) {
  // The check runs before any member is assigned, so a refused make leaves the operand unset.
  if (!source || source->getRank() == 0 || source->getDimensions() == nullptr) {
    return UME_GRAPH_ERROR_INVALID_ARGUMENT;
  }
  m_source = std::move(source);
  m_conversion = conversion;
  m_scales = std::move(scales);
  m_bytes = bytes;
  m_dynamic = m_source->getType() != UME_TENSOR_TYPE_STATIC;
  std::vector<uint8_t> converted;
  if (!m_dynamic) {
    const Ume_ErrorHandle_t status = convert(converted);
    if (status != UME_SUCCESS) return status;
  }
  // A dynamic source, or a conversion that yielded nothing, passes null, and makeNodeTensor
  // zero-fills.
  const void* data = converted.empty() ? nullptr : converted.data();
  if (conversion == OperandConversion::Int32Bias) {
    // The bias becomes a flat vector of all its elements, e.g. [1,1,1,16] becomes [16].
    const std::vector<uint32_t> dims{static_cast<uint32_t>(m_source->getElementCount())};
    return makeNodeTensor(graph, UME_DATATYPE_INT_32, dims, accumulatorQuantization(m_scales.accumulatorScale()), data,
                          m_own);
  }
  // The type becomes unsigned 8-bit fixed point and the offset drops by 128, matching the bytes
  // convert flips.
  if (m_bytes == WeightBytes::SignedAsUnsigned) {
    return makeNodeTensor(graph, UME_DATATYPE_UFIXED_POINT_8, movedDims(*m_source, conversion),
                          QuantizationRecord(unsignedQuantization(movedQuantization(*m_source, conversion))).record(),
                          data, m_own);
  }
  return makeNodeTensor(graph, m_source->getDataType(), movedDims(*m_source, conversion),
                        QuantizationRecord(movedQuantization(*m_source, conversion)).record(), data, m_own);
}

Ume_ErrorHandle_t ConvertedOperand::refresh() {
  if (!m_dynamic) return UME_SUCCESS;
  std::vector<uint8_t> bytes;
  const Ume_ErrorHandle_t status = convert(bytes);
  if (status != UME_SUCCESS) return status;
  // The owned tensor's size was fixed by make, so a conversion of any other length is refused
  // rather than written.
  if (bytes.size() != m_own->getByteSize()) return UME_GRAPH_ERROR_INVALID_ARGUMENT;
  return m_own->setData(bytes.data()) == UME_SUCCESS ? UME_SUCCESS : UME_GRAPH_ERROR_INVALID_ARGUMENT;
}

Ume_ErrorHandle_t ConvertedOperand::convert(std::vector<uint8_t>& bytes) const {
  Ume_ErrorHandle_t status = UME_GRAPH_ERROR_INVALID_ARGUMENT;
  switch (m_conversion) {
    case OperandConversion::LastDimFirst:
      status = copyLastDimFirst(*m_source, apiElementSize(m_source->getDataType()), bytes);
      break;
    case OperandConversion::SecondLastFirst:
      status = copySecondLastFirst(*m_source, apiElementSize(m_source->getDataType()), bytes);
      break;
    case OperandConversion::Int32Bias: {
      std::vector<int32_t> values;
      status = requantizeBias(*m_source, m_scales.inputScale, m_scales.weightScales, values);
      if (status != UME_SUCCESS) return status;
      bytes.resize(values.size() * sizeof(int32_t));
      if (!values.empty()) std::memcpy(bytes.data(), values.data(), bytes.size());
      return UME_SUCCESS;
    }
  }
  // The flip applies only after a successful layout copy; Int32Bias returns earlier and is never
  // flipped.
  if (status == UME_SUCCESS && m_bytes == WeightBytes::SignedAsUnsigned) {
    // Two's complement v + 128 as a byte: the sign bit flipped.
    for (uint8_t& byte : bytes) byte ^= 0x80u;
  }
  return status;
}

}  // namespace ume::cpu
