/*
 * Builds 2-D and 3-D pooling nodes from one template over a TFLite-style parameter block. WindowOf
 * maps the block type to a Window adapter that writes stride, filter and pad arrays into that
 * block's fields. A PoolNodeRules value decides per kind which rounding modes and whether
 * count_pad_for_edges are accepted. configure binds one input and one output, hands each parameter
 * to readParam, then passes the block to setBuiltinData. The two explicit instantiations back the
 * five concrete node classes.
 */
#include "CPU/nodes/PoolingNodes.hpp"

#include <string>
#include <type_traits>

#include "CPU/nodes/WindowParams.hpp"
#include "CPU/src/ApiLog.hpp"
#include "CPU/src/CpuTensor.hpp"
#include "common/Logger.hpp"
#include "common/ScalarWord.hpp"
#include "common/TensorRecord.hpp"

namespace ume::cpu {

namespace {

using tflite::ops::custom::Pooling3dParams;
using tflite::ops::custom::PoolingParams;

// The low 16 bits of a 32-bit pad value, as the 3-D block stores them.
int16_t low16(int32_t value) { return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(value))); }

// Any nonzero pad switches the block to SAME padding.
bool anyNonZero(const int32_t* values, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    if (values[i] != 0) return true;
  }
  return false;
}

// [height, width] and [[top, bottom], [left, right]] into the 2-D block.
struct Window2D {
  static constexpr size_t kAxes = 2;
  static void setStride(PoolingParams& p, const int32_t* v) {
    p.stride_height = v[0];
    p.stride_width = v[1];
  }
  static void setFilter(PoolingParams& p, const int32_t* v) {
    p.filter_height = v[0];
    p.filter_width = v[1];
  }
  static void setPads(PoolingParams& p, const int32_t* v) {
    p.computed.padding.height = v[0];
    // Offsets are the after-minus-before differences. Example: pads [1, 2, 0, 0] give height 1,
    // height_offset 1, width 0, width_offset 0 and SAME padding.
    p.computed.padding.height_offset = v[1] - v[0];
    p.computed.padding.width = v[2];
    p.computed.padding.width_offset = v[3] - v[2];
    if (anyNonZero(v, 4)) p.padding = kTfLitePaddingSame;  // and stays SAME
  }
};

// [depth, height, width] and [[front, back], [top, bottom], [left, right]]
// into the 3-D block.
struct Window3D {
  static constexpr size_t kAxes = 3;
  static void setStride(Pooling3dParams& p, const int32_t* v) {
    p.stride_depth = v[0];
    p.stride_height = v[1];
    p.stride_width = v[2];
  }
  static void setFilter(Pooling3dParams& p, const int32_t* v) {
    p.filter_depth = v[0];
    p.filter_height = v[1];
    p.filter_width = v[2];
  }
  static void setPads(Pooling3dParams& p, const int32_t* v) {
    // Each value keeps only its low 16 bits; for example, 70000 becomes 4464.
    p.padding_values.depth = low16(v[0]);
    p.padding_values.depth_offset = low16(v[1] - v[0]);
    p.padding_values.height = low16(v[2]);
    p.padding_values.height_offset = low16(v[3] - v[2]);
    p.padding_values.width = low16(v[4]);
    p.padding_values.width_offset = low16(v[5] - v[4]);
    if (anyNonZero(v, 6)) p.padding_type = kTfLitePaddingSame;
  }
};

// Only the two blocks below are specialized, so any other Block fails to compile.
template <typename Block>
struct WindowOf;
template <>
struct WindowOf<PoolingParams> {
  using Type = Window2D;
};
template <>
struct WindowOf<Pooling3dParams> {
  using Type = Window3D;
};

// Padding starts as VALID and turns SAME only when a nonzero pad is read.
void setDefaults(PoolingParams& p) {
  p.padding = kTfLitePaddingValid;
  p.activation = kTfLiteActNone;
  p.count_pad_for_edges = false;
  p.round_output_up = false;
}

void setDefaults(Pooling3dParams& p) {
  p.padding_type = kTfLitePaddingValid;
  p.activation = kTfLiteActNone;
  p.count_pad_for_edges = false;
}

// Passed to UME_API_ENSURE as its check text when a rounding mode other than FLOOR is refused.
constexpr PoolNodeRules kMax2D{
    "UME_OP_POOL_MAX_2D_ROUNDING_MODE_FLOOR == "
    "getScalarParam<uint32_t>(m_opConfig.params[i].scalarParam)",
    false, true};
constexpr PoolNodeRules kAvg2D{
    "UME_OP_POOL_AVG_2D_ROUNDING_MODE_FLOOR == "
    "getScalarParam<uint32_t>(m_opConfig.params[i].scalarParam)",
    true, true};
// With no check text, "rounding_mode" falls through to the final refusal, and both flags are
// false, so L2 pooling accepts no scalar parameter.
constexpr PoolNodeRules kL22D{nullptr, false, false};
constexpr PoolNodeRules kMax3D{
    "UME_OP_POOL_MAX_3D_ROUNDING_MODE_FLOOR == "
    "getScalarParam<uint32_t>(m_opConfig.params[i].scalarParam)",
    false, false};
constexpr PoolNodeRules kAvg3D{
    "UME_OP_POOL_AVG_3D_ROUNDING_MODE_FLOOR == "
    "getScalarParam<uint32_t>(m_opConfig.params[i].scalarParam)",
    true, false};

}  // namespace

template <typename Block>
UmeNode_TfPool<Block>::UmeNode_TfPool(TfLiteRegistration* registration, PoolNodeRules rules) : m_rules(rules) {
  setRegistration(registration);
  // These three are met only by tensor parameters, since readParam marks names seen only on its
  // tensor path.
  addRequiredParams({"stride", "filter_size", "pad_amount"});
  initKernel();
  setDefaults(m_params);
}

template <typename Block>
Ume_ErrorHandle_t UmeNode_TfPool<Block>::readParam(const Ume_Param_t& param) {
  using Window = typename WindowOf<Block>::Type;
  const std::string name = param.name != nullptr ? param.name : "";
  // Every tensor name other than "pad_amount" and "stride" is written as the filter.
  if (param.paramType == UME_PARAMTYPE_TENSOR) {
    // The reader the XNNPACK pooling node and its choice use too.
    PoolWindow window;
    // Reads kAxes values per array: 2 for 2-D blocks and 3 for 3-D blocks.
    if (readPoolWindowParam(m_graphHandle, param, Window::kAxes, window) != UME_SUCCESS) {
      return UME_GRAPH_ERROR_INVALID_ARGUMENT;
    }
    // The blocks hold the words as signed values.
    if (name == "pad_amount") {
      Window::setPads(m_params, reinterpret_cast<const int32_t*>(window.pads));
    } else if (name == "stride") {
      Window::setStride(m_params, reinterpret_cast<const int32_t*>(window.stride));
    } else {
      Window::setFilter(m_params, reinterpret_cast<const int32_t*>(window.filter));
    }
    (void)markParamSeen(name);
    return UME_SUCCESS;
  }
  if (param.paramType != UME_PARAMTYPE_SCALAR) return UME_GRAPH_ERROR_INVALID_ARGUMENT;
  const uint64_t word = scalarValueWord(param.scalarParam);
  if (name == "rounding_mode" && m_rules.roundingModeCheck != nullptr) {
    // FLOOR (0) everywhere; CEIL (1) where the kernel sizes its output by it.
    const uint32_t mode = getScalarParam<uint32_t>(param.scalarParam.dataType, word);
    // Example: mode 1 on max or avg 2-D sets ceil rounding, while mode 1 on any 3-D block fails
    // the check below.
    if constexpr (std::is_same_v<Block, PoolingParams>) {
      if (mode == 1 && m_rules.roundsUp) {
        m_params.round_output_up = true;
        return UME_SUCCESS;
      }
    }
    UME_API_ENSURE(mode == 0, m_rules.roundingModeCheck, UME_GRAPH_ERROR_INVALID_ARGUMENT);
    // Clearing the flag here makes the last "rounding_mode" given win.
    if constexpr (std::is_same_v<Block, PoolingParams>) m_params.round_output_up = false;
    return UME_SUCCESS;
  }
  if (name == "count_pad_for_edges" && m_rules.acceptsCountPad) {
    m_params.count_pad_for_edges = getScalarParam<bool>(param.scalarParam.dataType, word);
    return UME_SUCCESS;
  }
  return UME_GRAPH_ERROR_INVALID_ARGUMENT;
}

template <typename Block>
Ume_ErrorHandle_t UmeNode_TfPool<Block>::configure() {
  // The count is checked before inputTensors[0] is read.
  UME_API_ENSURE(m_opConfig.numOfInputs == 1, "m_opConfig.numOfInputs == 1", UME_GRAPH_ERROR_INVALID_ARGUMENT);
  addKernelInput(getGraphTensor(m_graphHandle, recordId(m_opConfig.inputTensors[0])), false);
  if (m_opConfig.numOfOutputs != 1) {
    log::logCheckFailed("m_opConfig.numOfOutputs == 1");
    return UME_GRAPH_ERROR_INVALID_ARGUMENT;
  }
  addKernelOutput(getGraphTensor(m_graphHandle, recordId(m_opConfig.outputTensors[0])), true, false);
  for (uint32_t i = 0; i < m_opConfig.numOfParams; ++i) {
    const Ume_ErrorHandle_t status = readParam(m_opConfig.params[i]);
    if (status != UME_SUCCESS) return status;
  }
  return setBuiltinData(&m_params);
}

// The member definitions live in this file, so these instantiations are the only ones other files
// can link.
template class UmeNode_TfPool<PoolingParams>;
template class UmeNode_TfPool<Pooling3dParams>;

// Each concrete node pairs a kernel registration with its rules.
UmeNode_TfMaxPool2D::UmeNode_TfMaxPool2D() : UmeNode_TfPool(tflite::ops::custom::Register_POOLING_MAX(), kMax2D) {}

UmeNode_TfAvgPool2D::UmeNode_TfAvgPool2D() : UmeNode_TfPool(tflite::ops::custom::Register_POOLING_AVG(), kAvg2D) {}

UmeNode_TfL2Pool2D::UmeNode_TfL2Pool2D() : UmeNode_TfPool(tflite::ops::custom::Register_POOLING_L2(), kL22D) {}

UmeNode_TfMaxPool3D::UmeNode_TfMaxPool3D() : UmeNode_TfPool(tflite::ops::custom::Register_POOLING3D_MAX(), kMax3D) {}

UmeNode_TfAvgPool3D::UmeNode_TfAvgPool3D() : UmeNode_TfPool(tflite::ops::custom::Register_POOLING3D_AVG(), kAvg3D) {}

}  // namespace ume::cpu
