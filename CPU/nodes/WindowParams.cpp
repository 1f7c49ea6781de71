/*
 * Decodes named window parameters of convolutions and pools into ConvWindow and PoolWindow
 * records. Each call handles one parameter and writes only the fields its name fills, so fields
 * never named keep their defaults. Tensor parameters are read as 32-bit words: one per axis, or
 * two per axis for pads.
 */
#include "CPU/nodes/WindowParams.hpp"

#include <cstring>

#include "CPU/src/ScalarParam.hpp"
#include "CPU/src/TensorParam.hpp"

namespace ume::cpu {

namespace {

bool named(const Ume_Param_t& param, const char* name) {
  return param.name != nullptr && std::strcmp(param.name, name) == 0;
}

Ume_ErrorHandle_t readWords(Ume_GraphHandle_t graph, const Ume_Param_t& param, uint32_t* values, size_t count) {
  return readTensorParamWords(graph, param, values, count) ? UME_SUCCESS : UME_GRAPH_ERROR_INVALID_ARGUMENT;
}

}  // namespace

// `axes` must not exceed kMaxAxes, since pads holds 2 * kMaxAxes entries.
bool ConvWindow::anyPad(uint32_t axes) const {
  for (uint32_t i = 0; i < 2 * axes; ++i) {
    if (pads[i] != 0) return true;
  }
  return false;
}

Ume_ErrorHandle_t readConvWindowParam(Ume_GraphHandle_t graph, const Ume_Param_t& param, uint32_t axes,
                                      uint32_t accepts, ConvWindow& window) {
  // A "group" the class does not accept matches no later name and ends as invalid.
  if (named(param, "group") && (accepts & kAcceptsGroup) != 0) {
    if (param.paramType != UME_PARAMTYPE_SCALAR) return UME_GRAPH_ERROR_INVALID_ARGUMENT;
    window.group = getScalarParam<uint32_t>(param.scalarParam.dataType, scalarValueWord(param.scalarParam));
    return UME_SUCCESS;
  }
  if (named(param, "stride")) return readWords(graph, param, window.stride, axes);
  if (named(param, "dilation") && (accepts & kAcceptsDilation) != 0) {
    return readWords(graph, param, window.dilation, axes);
  }
  if (named(param, "output_padding") && (accepts & kAcceptsOutputPadding) != 0) {
    return readWords(graph, param, window.outputPadding, axes);
  }
  if (named(param, "pad_amount")) {
    // The pads' words as signed values: the kernels' blocks hold them so.
    return readWords(graph, param, reinterpret_cast<uint32_t*>(window.pads), 2 * size_t{axes});
  }
  // Reached for unknown names and for dilation or output_padding the class does not accept.
  return UME_GRAPH_ERROR_INVALID_ARGUMENT;
}

bool isPoolWindowParam(const char* name) {
  return name != nullptr && (std::strcmp(name, "filter_size") == 0 || std::strcmp(name, "stride") == 0 ||
                             std::strcmp(name, "pad_amount") == 0);
}

Ume_ErrorHandle_t readPoolWindowParam(Ume_GraphHandle_t graph, const Ume_Param_t& param, uint32_t axes,
                                      PoolWindow& window) {
  if (named(param, "filter_size")) return readWords(graph, param, window.filter, axes);
  if (named(param, "stride")) return readWords(graph, param, window.stride, axes);
  // Pool pads stay unsigned, unlike the convolution's.
  if (named(param, "pad_amount")) return readWords(graph, param, window.pads, 2 * size_t{axes});
  return UME_GRAPH_ERROR_INVALID_ARGUMENT;
}

}  // namespace ume::cpu
