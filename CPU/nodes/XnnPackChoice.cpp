#include "CPU/nodes/XnnPackChoice.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include <xnnpack.h>

#include "CPU/nodes/ActivationNodes.hpp"
#include "CPU/nodes/BiasRequantization.hpp"
#include "CPU/nodes/ConvolutionNodes.hpp"
#include "CPU/nodes/DenseNodes.hpp"
#include "CPU/nodes/ElementWiseNodes.hpp"
#include "CPU/nodes/NodeCreation.hpp"
#include "CPU/nodes/PoolingNodes.hpp"
#include "CPU/nodes/WindowParams.hpp"
#include "CPU/nodes/XnnPackActivationNodes.hpp"
#include "CPU/nodes/XnnPackConvolutionNodes.hpp"
#include "CPU/nodes/XnnPackElementWiseNodes.hpp"
#include "CPU/nodes/XnnPackPoolingNodes.hpp"
#include "CPU/src/CpuTensor.hpp"
#include "CPU/src/QuantizationConventions.hpp"
#include "CPU/src/ScalarParam.hpp"
#include "common/ScalarWord.hpp"
#include "common/TensorRecord.hpp"

namespace ume::cpu {

namespace {

using FactoryFunction = NodeResult (*)(Ume_OpConfig_t, Ume_GraphHandle_t);

// Factories of the classes the choosers build. A class that is not
// built yet answers UME_COMMON_ERROR_NOT_SUPPORTED; its line becomes
// createNode<Class> when it lands.
constexpr FactoryFunction kXnnPackConv2D = createNode<XnnPack_Conv2D>;
constexpr FactoryFunction kAdapterConv2D = createNode<UmeNode_TfConv2D>;
constexpr FactoryFunction kXnnPackDepthwiseConv2D = createNode<XnnPack_DepthwiseConv2D>;
constexpr FactoryFunction kAdapterDepthwiseConv2D = createNode<UmeNode_TfDepthwiseConv2D>;
constexpr FactoryFunction kXnnPackFullyConnected = createNode<XnnPack_FullyConnected>;
constexpr FactoryFunction kAdapterFullyConnected = createNode<UmeNode_TfFullyConnected>;
constexpr FactoryFunction kXnnPackRelu = createNode<XnnPack_Relu>;
constexpr FactoryFunction kAdapterRelu = createNode<UmeNode_TfRelu>;
constexpr FactoryFunction kXnnPackReluMinMax = createNode<XnnPack_ReluMinMax>;
constexpr FactoryFunction kAdapterReluMinMax = createNode<UmeNode_TfReluMinMax>;
constexpr FactoryFunction kAdapterRelu6 = createNode<UmeNode_TfRelu6>;
constexpr FactoryFunction kXnnPackElementWiseAdd = createNode<XnnPack_ElementWiseAdd>;
constexpr FactoryFunction kAdapterElementWiseAdd = createNode<UmeNode_TfElementWiseAdd>;
constexpr FactoryFunction kXnnPackAvgPool2D = createNode<XnnPack_AvgPool2D>;
constexpr FactoryFunction kAdapterAvgPool2D = createNode<UmeNode_TfAvgPool2D>;
constexpr FactoryFunction kXnnPackMaxPool2D = createNode<XnnPack_MaxPool2D>;
constexpr FactoryFunction kAdapterMaxPool2D = createNode<UmeNode_TfMaxPool2D>;
constexpr FactoryFunction kXnnPackSoftmax = createNode<XnnPack_Softmax>;
constexpr FactoryFunction kAdapterSoftmax = createNode<UmeNode_TfSoftmax>;

bool hasEmptyDimension(const Ume_Tensor_t* records, uint32_t count) {
  for (uint32_t i = 0; records != nullptr && i < count; ++i) {
    const Ume_TensorV1_t& t = records[i].v1;
    if (records[i].version != UME_TENSOR_VERSION_1 || t.dimensions == nullptr) continue;
    for (uint32_t d = 0; d < t.rank; ++d) {
      if (t.dimensions[d] == 0) return true;
    }
  }
  return false;
}

// XNNPACK operators are created for at least one channel and one element; a
// node with an empty operand takes the kernel, which runs it without
// touching memory.
NodeResult build(NodeChoice choice, FactoryFunction xnnPack, FactoryFunction adapter, const Ume_OpConfig_t& opConfig,
                 Ume_GraphHandle_t graph) {
  if (choice == NodeChoice::XnnPack && opConfig.version == UME_OPCONFIG_VERSION_1 &&
      (hasEmptyDimension(opConfig.v1.inputTensors, opConfig.v1.numOfInputs) ||
       hasEmptyDimension(opConfig.v1.outputTensors, opConfig.v1.numOfOutputs))) {
    choice = NodeChoice::Adapter;
  }
  return (choice == NodeChoice::XnnPack ? xnnPack : adapter)(opConfig, graph);
}

// The graph tensor of input i, or empty when the op config has no such
// input or the graph no such tensor.
std::shared_ptr<CpuTensor> inputTensor(const Ume_OpConfig_t& opConfig, Ume_GraphHandle_t graph, uint32_t i) {
  if (opConfig.version != UME_OPCONFIG_VERSION_1 || opConfig.v1.inputTensors == nullptr ||
      i >= opConfig.v1.numOfInputs) {
    return nullptr;
  }
  const Ume_Tensor_t& record = opConfig.v1.inputTensors[i];
  return getGraphTensor(graph, recordId(record));
}

bool isXnnPackActivationType(Ume_DataType_t type) {
  return type == UME_DATATYPE_UFIXED_POINT_8 || type == UME_DATATYPE_FLOAT_32;
}

// The graph tensor of output i, or empty.
std::shared_ptr<CpuTensor> outputTensor(const Ume_OpConfig_t& opConfig, Ume_GraphHandle_t graph, uint32_t i) {
  if (opConfig.version != UME_OPCONFIG_VERSION_1 || opConfig.v1.outputTensors == nullptr ||
      i >= opConfig.v1.numOfOutputs) {
    return nullptr;
  }
  return getGraphTensor(graph, recordId(opConfig.v1.outputTensors[i]));
}

// Written in an axis encoding, whatever it reads as: such operands stay on
// the kernels.
bool isPerAxis(const CpuTensor& tensor) {
  const Ume_QuantizationEncoding_t encoding = tensor.getQuantizeParams().quantizationEncoding;
  return encoding == UME_QUANTIZATION_ENCODING_AXIS_SCALE_OFFSET ||
         encoding == UME_QUANTIZATION_ENCODING_BW_AXIS_SCALE_OFFSET;
}

bool hasScaleOffset(const CpuTensor& tensor, float scale, int32_t offset) {
  const OperandQuantization q = cpuQuantization(tensor);
  return !isPerAxis(tensor) && q.isPerTensor() && q.scale == scale && q.offset == offset;
}

// XNNPACK's 8-bit clamp and max pooling copy values: they serve a node only
// where its output has the input's data type and, for 8-bit data, its scale
// and zero point.
bool copiesWithoutRescaling(const Ume_OpConfig_t& opConfig, Ume_GraphHandle_t graph) {
  std::shared_ptr<CpuTensor> input = inputTensor(opConfig, graph, 0);
  std::shared_ptr<CpuTensor> output = outputTensor(opConfig, graph, 0);
  if (!input || !output || output->getDataType() != input->getDataType()) return false;
  if (input->getDataType() != UME_DATATYPE_UFIXED_POINT_8) return true;
  return !isPerAxis(*input) && !isPerAxis(*output) &&
         sameValueMapping(cpuQuantization(*input), cpuQuantization(*output));
}

float tensorScale(const CpuTensor& tensor) { return perTensorScale(cpuQuantization(tensor)); }

// XNNPACK's 8-bit operators refuse subnormal scales, which the kernels
// rescale like any other.
bool subnormalScale(const CpuTensor& tensor) { return std::fpclassify(tensorScale(tensor)) == FP_SUBNORMAL; }

// XNNPACK's 8-bit convolution and dense operators represent their
// requantization scale (input x weights / output, in single precision) only
// in [2^-32, 256): below it their creation asserts, at or above it fails. The
// kernels saturate such a rescale instead.
bool requantizationRepresentable(const CpuTensor& input, const CpuTensor& weights, const CpuTensor& output) {
  if (subnormalScale(input) || subnormalScale(weights) || subnormalScale(output)) return false;
  const float scale = tensorScale(input) * tensorScale(weights) / tensorScale(output);
  return scale >= 0x1.0p-32f && scale < 256.0f;
}

// Which axis of the weights counts output channels; the others span the
// depth each output sums over.
enum class OutputAxis { Last, First };

// XNNPACK starts its 8-bit sums from the bias and lets them wrap; the
// kernels add a bias that the sums could take out of int32 saturated. The
// two agree where every bias, added to any sum the operands can make (depth
// products of |input − zero point| × |weight − zero point| at most), stays
// in int32: a bias beyond that (an end of int32) takes the kernel. A bias
// that cannot be read leaves the choice to the other rules.
bool biasJoinsEverySum(const Ume_OpConfig_t& opConfig, Ume_GraphHandle_t graph, const CpuTensor& input,
                       const CpuTensor& weights, OutputAxis outputAxis) {
  if (opConfig.v1.numOfInputs <= 2) return true;
  std::shared_ptr<CpuTensor> bias = inputTensor(opConfig, graph, 2);
  const uint32_t rank = weights.getRank();
  if (!bias || rank == 0 || weights.getDimensions() == nullptr) return true;
  const uint32_t outputs = weights.getDimensions()[outputAxis == OutputAxis::Last ? rank - 1 : 0];
  if (outputs == 0) return true;
  const uint64_t depth = weights.getElementCount() / outputs;
  const Ume_Tensor_t& record = opConfig.v1.inputTensors[2];
  const float recordScale = perTensorScale(cpuQuantization(record));
  const OperandQuantization in = cpuQuantization(input);
  const OperandQuantization w = cpuQuantization(weights);
  std::vector<int32_t> values;
  if (accumulatorBias(*bias, recordScale, in.scale, w.scale, outputs, values) != UME_SUCCESS) return true;
  // The largest |v + offset| over the bytes v (the offset is the negated
  // zero point).
  auto magnitude = [](int64_t offset) { return std::max(offset < 0 ? -offset : offset, offset + 255); };
  constexpr int64_t kBeyond = int64_t{INT32_MAX} + 1;
  const int64_t product = std::min(magnitude(in.offset) * magnitude(w.offset), kBeyond);
  const int64_t bound = depth > static_cast<uint64_t>(kBeyond / std::max<int64_t>(product, 1))
                            ? kBeyond
                            : std::min(static_cast<int64_t>(depth) * product, kBeyond);
  for (int32_t b : values) {
    // A zero bias changes no sum, wrapped or not.
    if (b != 0 && (b > INT32_MAX - bound || b < INT32_MIN + bound)) return false;
  }
  return true;
}

// XNNPACK packs weights and bias when the operator is created, in one data
// type with the input's, with one weight scale: weights must be STATIC float32
// or unsigned 8-bit data of one scale, the bias (if any) STATIC, and for
// 8-bit data one that joins every sum within int32.
bool weightedOperandsSuitable(const Ume_OpConfig_t& opConfig, Ume_GraphHandle_t graph, OutputAxis outputAxis) {
  std::shared_ptr<CpuTensor> input = inputTensor(opConfig, graph, 0);
  std::shared_ptr<CpuTensor> weights = inputTensor(opConfig, graph, 1);
  if (!input || !weights || weights->getType() != UME_TENSOR_TYPE_STATIC) return false;
  const Ume_DataType_t type = weights->getDataType();
  if (!isXnnPackActivationType(type) || input->getDataType() != type || isPerAxis(*weights)) return false;
  if (type == UME_DATATYPE_UFIXED_POINT_8) {
    std::shared_ptr<CpuTensor> output = outputTensor(opConfig, graph, 0);
    if (!output || !requantizationRepresentable(*input, *weights, *output)) return false;
  }
  if (opConfig.v1.numOfInputs > 2) {
    std::shared_ptr<CpuTensor> bias = inputTensor(opConfig, graph, 2);
    if (!bias || bias->getType() != UME_TENSOR_TYPE_STATIC) return false;
  }
  return type != UME_DATATYPE_UFIXED_POINT_8 || biasJoinsEverySum(opConfig, graph, *input, *weights, outputAxis);
}

// XNNPACK's 8-bit add rescales each input by input scale / output scale (in
// single precision) only in [2^-10, 2^8), and of no subnormal scale; the
// kernel rescales any ratio the validation admits. Scales without a ratio
// (zero, not finite) are left to XNNPACK's node, which reports them.
bool addRescaleRepresentable(const CpuTensor& input, const CpuTensor& output) {
  if (subnormalScale(input) || subnormalScale(output)) return false;
  const float ratio = tensorScale(input) / tensorScale(output);
  if (!std::isfinite(ratio) || ratio == 0.0f) return true;
  return ratio >= 0x1.0p-10f && ratio < 0x1.0p8f;
}

uint32_t low32(const Ume_Scalar_t& scalar) { return scalar.uint32Value; }

float low32AsFloat(const Ume_Scalar_t& scalar) { return scalar.floatValue; }

uint32_t floatToUint32(float value) {
  if (std::isnan(value) || value <= 0.0f) return 0;
  if (value >= 4294967296.0f) return 0xFFFFFFFFu;
  return static_cast<uint32_t>(value);
}

// Walks the op config's parameters of one kind and name in index order.
template <typename Visit>
void forEachParam(const Ume_OpConfig_t& opConfig, Ume_ParamType_t kind, const char* name, Visit visit) {
  if (opConfig.version != UME_OPCONFIG_VERSION_1 || opConfig.v1.params == nullptr) return;
  for (uint32_t i = 0; i < opConfig.v1.numOfParams; ++i) {
    const Ume_Param_t& param = opConfig.v1.params[i];
    if (param.paramType == kind && param.name != nullptr && std::strcmp(param.name, name) == 0) visit(param);
  }
}

// Pool geometry: suitable for XNNPACK when both "filter_size" and "stride"
// are given with two elements, no 1x1 (or empty) filter was met and the
// stride does not exceed the filter in either direction. Read as the pool
// nodes read them (readPoolWindowParam).
bool poolGeometrySuitable(const Ume_OpConfig_t& opConfig, Ume_GraphHandle_t graph) {
  PoolWindow window;
  bool filterGiven = false;
  bool strideGiven = false;
  bool unreadable = false;
  bool unitFilterMet = false;
  forEachParam(opConfig, UME_PARAMTYPE_TENSOR, "filter_size", [&](const Ume_Param_t& param) {
    if (readPoolWindowParam(graph, param, 2, window) != UME_SUCCESS) {
      unreadable = true;
      return;
    }
    filterGiven = true;
    const uint32_t product = window.filter[0] * window.filter[1];  // unsigned 32-bit, as the rule is stated
    if (product == 0 || product == 1) unitFilterMet = true;
  });
  forEachParam(opConfig, UME_PARAMTYPE_TENSOR, "stride", [&](const Ume_Param_t& param) {
    if (readPoolWindowParam(graph, param, 2, window) != UME_SUCCESS) {
      unreadable = true;
      return;
    }
    strideGiven = true;
  });
  if (unreadable || !filterGiven || !strideGiven || unitFilterMet) return false;
  return window.stride[0] <= window.filter[0] && window.stride[1] <= window.filter[1];
}

// "rounding_mode" CEIL (1); FLOOR (0) when absent. A later one overrides.
bool poolRoundsUp(const Ume_OpConfig_t& opConfig) {
  bool roundUp = false;
  forEachParam(opConfig, UME_PARAMTYPE_SCALAR, "rounding_mode", [&](const Ume_Param_t& param) {
    roundUp = getScalarParam<uint32_t>(param.scalarParam.dataType, scalarValueWord(param.scalarParam)) != 0;
  });
  return roundUp;
}

// The output windows of a 2-D pool along height and width, placed as the
// kernel places them: window o covers [o x stride - pad before, + filter)
// of the input. `known` is false where the window parameters or the input's
// shape cannot be read or sized; the validation refuses those configs.
struct PoolAxes {
  bool known = false;
  uint64_t size[2] = {}, filter[2] = {}, stride[2] = {}, before[2] = {}, windows[2] = {};
};

PoolAxes poolAxes(const Ume_OpConfig_t& opConfig, Ume_GraphHandle_t graph, const CpuTensor& input) {
  PoolAxes axes;
  if (input.getRank() != 4 || input.getDimensions() == nullptr) return axes;
  PoolWindow window;
  bool readable = true;
  for (const char* name : {"filter_size", "stride", "pad_amount"}) {
    forEachParam(opConfig, UME_PARAMTYPE_TENSOR, name, [&](const Ume_Param_t& param) {
      if (readPoolWindowParam(graph, param, 2, window) != UME_SUCCESS) readable = false;
    });
  }
  if (!readable) return axes;
  const bool roundUp = poolRoundsUp(opConfig);
  for (uint32_t a = 0; a < 2; ++a) {
    axes.size[a] = input.getDimensions()[1 + a];
    axes.filter[a] = window.filter[a];
    axes.stride[a] = window.stride[a];
    axes.before[a] = window.pads[2 * a];
    const uint64_t padded = axes.size[a] + window.pads[2 * a] + window.pads[2 * a + 1];
    if (axes.stride[a] == 0 || padded < axes.filter[a]) return axes;
    const uint64_t span = padded - axes.filter[a] + (roundUp ? axes.stride[a] - 1 : 0);
    axes.windows[a] = span / axes.stride[a] + 1;
  }
  axes.known = true;
  return axes;
}

// Whether some window lies wholly in the padding or past the input: pads
// as large as the filter, or a last window that rounding up added. XNNPACK
// has no answer for a window without an input cell (its max repeats an edge
// cell, its float average divides by zero); the kernels define one.
bool someWindowHoldsNoInput(const PoolAxes& axes) {
  if (!axes.known) return false;
  for (uint32_t a = 0; a < 2; ++a) {
    const uint64_t lastStart = (axes.windows[a] - 1) * axes.stride[a];  // before subtracting the pad
    if (axes.filter[a] <= axes.before[a] || lastStart >= axes.size[a] + axes.before[a]) return true;
  }
  return false;
}

// XNNPACK creates its 8-bit average pooling only for normal (not subnormal)
// input and output scales whose ratio, in single precision, lies in
// [2^-8, 2^8), and a window of fewer than 2^24 cells. It then rescales by
// input scale / (output scale x cells), also in single precision, and
// asserts (ending the process) when that is below 2^-32, as it is where the
// product overflows. The kernel rescales and sums any of them. An output or
// a window that cannot be read leaves the choice to the other rules.
bool eightBitAverageCreatable(const Ume_OpConfig_t& opConfig, Ume_GraphHandle_t graph, const CpuTensor& input) {
  std::shared_ptr<CpuTensor> output = outputTensor(opConfig, graph, 0);
  if (!output) return true;
  const float inScale = tensorScale(input);
  const float outScale = tensorScale(*output);
  if (!std::isnormal(inScale) || !std::isnormal(outScale)) return false;
  const float ratio = inScale / outScale;
  if (!(ratio >= 0x1.0p-8f && ratio < 0x1.0p8f)) return false;
  PoolWindow window;
  bool readable = true;
  forEachParam(opConfig, UME_PARAMTYPE_TENSOR, "filter_size", [&](const Ume_Param_t& param) {
    if (readPoolWindowParam(graph, param, 2, window) != UME_SUCCESS) readable = false;
  });
  if (!readable) return true;
  const uint64_t cells = uint64_t{window.filter[0]} * window.filter[1];
  if (cells >= (uint64_t{1} << 24)) return false;
  return inScale / (outScale * static_cast<float>(cells)) >= 0x1.0p-32f;
}

// The 8-bit average kernel rounds each average to the input's steps, then
// rescales it to the output's; XNNPACK rescales the exact sum. That first
// rounding moves the kernel's answer by up to half the scale ratio in output
// steps: below a ratio of 1.5 (three quarters of a step) the two answers
// stay within one step of each other; pools of larger ratios take the
// kernel, whose answer is the defined one.
bool eightBitAverageRoundsAlike(const Ume_OpConfig_t& opConfig, Ume_GraphHandle_t graph, const CpuTensor& input) {
  std::shared_ptr<CpuTensor> output = outputTensor(opConfig, graph, 0);
  return !output || tensorScale(input) < 1.5f * tensorScale(*output);
}

}  // namespace

bool countPadForEdgesValue(const Ume_Scalar_t& scalar) {
  switch (scalar.dataType) {
    case UME_DATATYPE_INT_8: return scalar.int8Value != 0;
    case UME_DATATYPE_INT_16: return scalar.int16Value != 0;
    case UME_DATATYPE_INT_32:
    case UME_DATATYPE_INT_64:
    case UME_DATATYPE_UINT_32:
    case UME_DATATYPE_UINT_64: return low32(scalar) != 0;
    case UME_DATATYPE_UINT_8:
    case UME_DATATYPE_BOOL_8: return scalar.uint8Value != 0;
    case UME_DATATYPE_UINT_16: return scalar.uint16Value != 0;
    default: return low32AsFloat(scalar) != 0.0f;  // float32 and every other type; NaN is true
  }
}

uint32_t softmaxAxisValue(const Ume_Scalar_t& scalar) {
  switch (scalar.dataType) {
    case UME_DATATYPE_INT_8: return static_cast<uint32_t>(static_cast<int32_t>(scalar.int8Value));
    case UME_DATATYPE_INT_16: return static_cast<uint32_t>(static_cast<int32_t>(scalar.int16Value));
    case UME_DATATYPE_INT_32:
    case UME_DATATYPE_INT_64:
    case UME_DATATYPE_UINT_32:
    case UME_DATATYPE_UINT_64: return low32(scalar);
    case UME_DATATYPE_UINT_8:
    case UME_DATATYPE_BOOL_8: return scalar.uint8Value;
    case UME_DATATYPE_UINT_16: return scalar.uint16Value;
    default: return floatToUint32(low32AsFloat(scalar));
  }
}

float softmaxBetaValue(const Ume_Scalar_t& scalar) {
  switch (scalar.dataType) {
    case UME_DATATYPE_INT_8: return static_cast<float>(scalar.int8Value);
    case UME_DATATYPE_INT_16: return static_cast<float>(scalar.int16Value);
    case UME_DATATYPE_INT_32:
    case UME_DATATYPE_INT_64: return static_cast<float>(scalar.int32Value);
    case UME_DATATYPE_UINT_8:
    case UME_DATATYPE_BOOL_8: return static_cast<float>(scalar.uint8Value);
    case UME_DATATYPE_UINT_16: return static_cast<float>(scalar.uint16Value);
    case UME_DATATYPE_UINT_32:
    case UME_DATATYPE_UINT_64: return static_cast<float>(scalar.uint32Value);
    default: return low32AsFloat(scalar);
  }
}

NodeChoice chooseWeightedConvolution(const Ume_OpConfig_t& opConfig, Ume_GraphHandle_t graph) {
  return weightedOperandsSuitable(opConfig, graph, OutputAxis::Last) ? NodeChoice::XnnPack : NodeChoice::Adapter;
}

NodeChoice chooseFullyConnected(const Ume_OpConfig_t& opConfig, Ume_GraphHandle_t graph) {
  return weightedOperandsSuitable(opConfig, graph, OutputAxis::First) ? NodeChoice::XnnPack : NodeChoice::Adapter;
}

NodeChoice chooseActivation(const Ume_OpConfig_t& opConfig, Ume_GraphHandle_t graph) {
  std::shared_ptr<CpuTensor> input = inputTensor(opConfig, graph, 0);
  if (!input || !isXnnPackActivationType(input->getDataType()) || !copiesWithoutRescaling(opConfig, graph)) {
    return NodeChoice::Adapter;
  }
  const ClampRange range = activationClampRange(opConfig.v1.typeName, opConfig.v1.params, opConfig.v1.numOfParams);
  // XNNPACK's clamps want the lower bound below the upper one; the clamp
  // kernels also take bounds that meet (every result is the bound). NaN or
  // inverted bounds are refused by validation, whichever class is built.
  if (input->getDataType() != UME_DATATYPE_UFIXED_POINT_8) {
    return range.lower == range.upper ? NodeChoice::Adapter : NodeChoice::XnnPack;
  }
  // In 8 bits bounds also meet where they land on one byte (a zero point of
  // 255 for "Relu", a lower bound saturating at 255).
  const OperandQuantization q = cpuQuantization(*input);
  const int64_t zeroPoint = zeroPointOfOffset(q.offset);
  if (zeroPoint < 0 || zeroPoint > 255) return NodeChoice::XnnPack;  // the node reports such a zero point
  uint8_t low = 0;
  uint8_t high = 0;
  truncatedByteBounds(range.lower, range.upper, static_cast<uint8_t>(zeroPoint), q.scale, low, high);
  return low < high ? NodeChoice::XnnPack : NodeChoice::Adapter;
}

NodeChoice chooseElementWiseAdd(const Ume_OpConfig_t& opConfig, Ume_GraphHandle_t graph) {
  std::shared_ptr<CpuTensor> a = inputTensor(opConfig, graph, 0);
  std::shared_ptr<CpuTensor> b = inputTensor(opConfig, graph, 1);
  if (!a || !b || !isXnnPackActivationType(a->getDataType()) || b->getDataType() != a->getDataType()) {
    return NodeChoice::Adapter;
  }
  if (a->getRank() != b->getRank()) return NodeChoice::Adapter;
  const uint32_t rank = a->getRank();
  // XNNPACK's add takes shapes up to its tensor rank limit; the kernel walks
  // equal shapes of any rank.
  if (rank > XNN_MAX_TENSOR_DIMS) return NodeChoice::Adapter;
  if (rank > 0 && (a->getDimensions() == nullptr || b->getDimensions() == nullptr)) return NodeChoice::Adapter;
  for (uint32_t i = 0; i < rank; ++i) {
    if (a->getDimensions()[i] != b->getDimensions()[i]) return NodeChoice::Adapter;
  }
  if (a->getDataType() == UME_DATATYPE_UFIXED_POINT_8) {
    std::shared_ptr<CpuTensor> output = outputTensor(opConfig, graph, 0);
    if (output && !(addRescaleRepresentable(*a, *output) && addRescaleRepresentable(*b, *output))) {
      return NodeChoice::Adapter;
    }
  }
  return NodeChoice::XnnPack;
}

NodeChoice choosePoolAvg2d(const Ume_OpConfig_t& opConfig, Ume_GraphHandle_t graph) {
  std::shared_ptr<CpuTensor> input = inputTensor(opConfig, graph, 0);
  if (!input) return NodeChoice::Adapter;
  bool countPad = false;
  forEachParam(opConfig, UME_PARAMTYPE_SCALAR, "count_pad_for_edges",
               [&](const Ume_Param_t& param) { countPad = countPadForEdgesValue(param.scalarParam); });
  if (!poolGeometrySuitable(opConfig, graph)) return NodeChoice::Adapter;
  const Ume_DataType_t type = input->getDataType();
  if (someWindowHoldsNoInput(poolAxes(opConfig, graph, *input))) return NodeChoice::Adapter;
  // XNNPACK's 8-bit average counts every padded cell, also those a rounded-up
  // size adds beyond the padding; the kernel leaves those out.
  const bool xnnPack =
      (type == UME_DATATYPE_FLOAT_32 && !countPad) ||
      (type == UME_DATATYPE_UFIXED_POINT_8 && countPad && !poolRoundsUp(opConfig) &&
       eightBitAverageCreatable(opConfig, graph, *input) && eightBitAverageRoundsAlike(opConfig, graph, *input));
  return xnnPack ? NodeChoice::XnnPack : NodeChoice::Adapter;
}

NodeChoice choosePoolMax2d(const Ume_OpConfig_t& opConfig, Ume_GraphHandle_t graph) {
  std::shared_ptr<CpuTensor> input = inputTensor(opConfig, graph, 0);
  // A rank-0 input has no channel dimension to test.
  if (!input || input->getRank() == 0 || input->getDimensions() == nullptr) return NodeChoice::Adapter;
  const uint32_t channels = input->getDimensions()[input->getRank() - 1];
  if (channels % 4 != 0 || !isXnnPackActivationType(input->getDataType())) return NodeChoice::Adapter;
  if (!copiesWithoutRescaling(opConfig, graph)) return NodeChoice::Adapter;
  if (!poolGeometrySuitable(opConfig, graph)) return NodeChoice::Adapter;
  return someWindowHoldsNoInput(poolAxes(opConfig, graph, *input)) ? NodeChoice::Adapter : NodeChoice::XnnPack;
}

NodeChoice chooseSoftmax(const Ume_OpConfig_t& opConfig, Ume_GraphHandle_t graph) {
  float beta = 1.0f;
  bool axisGiven = false;
  uint32_t axis = 0;
  forEachParam(opConfig, UME_PARAMTYPE_SCALAR, "axis", [&](const Ume_Param_t& param) {
    axis = softmaxAxisValue(param.scalarParam);
    axisGiven = true;
  });
  forEachParam(opConfig, UME_PARAMTYPE_SCALAR, "beta",
               [&](const Ume_Param_t& param) { beta = softmaxBetaValue(param.scalarParam); });
  std::shared_ptr<CpuTensor> input = inputTensor(opConfig, graph, 0);
  if (!input) return NodeChoice::Adapter;
  const uint32_t lastAxis = input->getRank() - 1u;  // unsigned, as the rule compares
  if (!axisGiven) axis = lastAxis;
  if (axis != lastAxis || beta != 1.0f || !isXnnPackActivationType(input->getDataType())) return NodeChoice::Adapter;
  if (input->getDataType() == UME_DATATYPE_UFIXED_POINT_8) {
    // XNNPACK's 8-bit softmax writes only scale 1/256, zero point 0, and
    // reads only a normal (not subnormal) input scale.
    std::shared_ptr<CpuTensor> output = outputTensor(opConfig, graph, 0);
    if (!output || !hasScaleOffset(*output, 1.0f / 256.0f, 0)) return NodeChoice::Adapter;
    if (!std::isnormal(tensorScale(*input))) return NodeChoice::Adapter;
  }
  return NodeChoice::XnnPack;
}

NodeResult createConv2dNode(Ume_OpConfig_t opConfig, Ume_GraphHandle_t graph) {
  return build(chooseWeightedConvolution(opConfig, graph), kXnnPackConv2D, kAdapterConv2D, opConfig, graph);
}

NodeChoice chooseDepthwiseConvolution(const Ume_OpConfig_t& opConfig, Ume_GraphHandle_t graph) {
  if (chooseWeightedConvolution(opConfig, graph) == NodeChoice::Adapter) return NodeChoice::Adapter;
  // XNNPACK's depthwise multiplies the padding's zeros by the taps over them,
  // which an infinite or NaN weight turns into NaN; the kernel leaves padded
  // taps out of the sum. Such weights take the kernel.
  std::shared_ptr<CpuTensor> weights = inputTensor(opConfig, graph, 1);
  if (weights->getDataType() != UME_DATATYPE_FLOAT_32 || weights->getData() == nullptr) return NodeChoice::XnnPack;
  const auto* values = static_cast<const float*>(weights->getData());
  const uint64_t count = weights->getElementCount();
  for (uint64_t i = 0; i < count; ++i) {
    if (!std::isfinite(values[i])) return NodeChoice::Adapter;
  }
  return NodeChoice::XnnPack;
}

NodeResult createDepthWiseConv2dNode(Ume_OpConfig_t opConfig, Ume_GraphHandle_t graph) {
  return build(chooseDepthwiseConvolution(opConfig, graph), kXnnPackDepthwiseConv2D, kAdapterDepthwiseConv2D, opConfig,
               graph);
}

NodeResult createFullyConnectedNode(Ume_OpConfig_t opConfig, Ume_GraphHandle_t graph) {
  return build(chooseFullyConnected(opConfig, graph), kXnnPackFullyConnected, kAdapterFullyConnected, opConfig, graph);
}

NodeResult createReluNode(Ume_OpConfig_t opConfig, Ume_GraphHandle_t graph) {
  return build(chooseActivation(opConfig, graph), kXnnPackRelu, kAdapterRelu, opConfig, graph);
}

NodeResult createReluMinMaxNode(Ume_OpConfig_t opConfig, Ume_GraphHandle_t graph) {
  return build(chooseActivation(opConfig, graph), kXnnPackReluMinMax, kAdapterReluMinMax, opConfig, graph);
}

NodeResult createElementWiseAddNode(Ume_OpConfig_t opConfig, Ume_GraphHandle_t graph) {
  return build(chooseElementWiseAdd(opConfig, graph), kXnnPackElementWiseAdd, kAdapterElementWiseAdd, opConfig, graph);
}

NodeResult createPoolAvg2dNode(Ume_OpConfig_t opConfig, Ume_GraphHandle_t graph) {
  return build(choosePoolAvg2d(opConfig, graph), kXnnPackAvgPool2D, kAdapterAvgPool2D, opConfig, graph);
}

NodeResult createPoolMax2dNode(Ume_OpConfig_t opConfig, Ume_GraphHandle_t graph) {
  return build(choosePoolMax2d(opConfig, graph), kXnnPackMaxPool2D, kAdapterMaxPool2D, opConfig, graph);
}

NodeResult createSoftmaxNode(Ume_OpConfig_t opConfig, Ume_GraphHandle_t graph) {
  return build(chooseSoftmax(opConfig, graph), kXnnPackSoftmax, kAdapterSoftmax, opConfig, graph);
}

NodeResult xnnPackReluMinMaxFactory(Ume_OpConfig_t opConfig, Ume_GraphHandle_t graph) {
  // Where the XNNPACK clamp would copy 8-bit values onto another
  // quantization, the clamp kernel, which rescales, serves "Relu6" too.
  return build(chooseActivation(opConfig, graph), kXnnPackReluMinMax, kAdapterRelu6, opConfig, graph);
}

}  // namespace ume::cpu
