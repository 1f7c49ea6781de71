// The window parameters of convolutions and pools, decoded once for every
// class that reads them: the kernel nodes, the XNNPACK nodes and the choice
// between the two all take "stride", "filter_size", "dilation" and
// "pad_amount" from these readers, into these records.
#pragma once

#include <cstdint>

#include "api/UmeCommon.h"
#include "api/UmeError.h"
#include "api/UmeOpConfig.h"

namespace ume::cpu {

// The window parameters of one convolution, as the op config gives them:
// one value per spatial axis, outermost first; pads as [begin, end] pairs.
struct ConvWindow {
  static constexpr uint32_t kMaxAxes = 3;
  uint32_t stride[kMaxAxes] = {1, 1, 1};
  uint32_t dilation[kMaxAxes] = {1, 1, 1};
  uint32_t outputPadding[kMaxAxes] = {0, 0, 0};
  int32_t pads[2 * kMaxAxes] = {};
  uint32_t group = 1;

  bool anyPad(uint32_t axes) const;
};

// Parameters a convolution class takes besides "stride" and "pad_amount".
enum ConvWindowAccepts : uint32_t { kAcceptsDilation = 1, kAcceptsOutputPadding = 2, kAcceptsGroup = 4 };

// Reads one parameter of a convolution over `axes` spatial axes into
// `window`: "stride", "pad_amount" and, where `accepts` names them,
// "dilation", "output_padding" (tensors) and "group" (a scalar).
// UME_GRAPH_ERROR_INVALID_ARGUMENT for a name the class does not take, a
// parameter of the other kind or a tensor too short to read.
Ume_ErrorHandle_t readConvWindowParam(Ume_GraphHandle_t graph, const Ume_Param_t& param, uint32_t axes,
                                      uint32_t accepts, ConvWindow& window);

// The window of one pool: "filter_size" and "stride" one value per spatial
// axis, outermost first; "pad_amount" as [begin, end] pairs.
struct PoolWindow {
  static constexpr uint32_t kMaxAxes = 3;
  uint32_t filter[kMaxAxes] = {};
  uint32_t stride[kMaxAxes] = {};
  uint32_t pads[2 * kMaxAxes] = {};
};

// Whether `name` is one of the pool window's tensor parameters.
bool isPoolWindowParam(const char* name);

// Reads "filter_size", "stride" or "pad_amount" of a pool over `axes`
// spatial axes into `window`. UME_GRAPH_ERROR_INVALID_ARGUMENT for another
// name, a parameter that is not a tensor or a tensor too short to read.
Ume_ErrorHandle_t readPoolWindowParam(Ume_GraphHandle_t graph, const Ume_Param_t& param, uint32_t axes,
                                      PoolWindow& window);

}  // namespace ume::cpu
