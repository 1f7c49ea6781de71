// One input or output of a graph execute as the host keeps it, the
// conversion from the application's tensor, and the checks that compare an
// execute's tensors with the tensors the graph was prepared with.
#pragma once

#include <cstdint>
#include <vector>

#include "DSP/src/DspTensor.hpp"
#include "api/UmeTensor.h"

namespace ume::dsp {

struct DspExecuteTensor {
  uint32_t type = 0;  // DspTensorType
  uint32_t id = 0;
  uint32_t dataFormat = 0;
  uint32_t dataType = 0;
  uint32_t encodingDefinition = 0;
  uint32_t quantizationEncoding = 0;
  int32_t axis = 0;
  std::vector<ScaleOffsetPair> scaleOffsets;  // an execute writes output pairs back here
  std::vector<uint32_t> dims;                 // this execute's shape
  uint32_t memKind = 0;                       // the application's memory type
  uint32_t memHandle = 0;
  void* data = nullptr;  // the application's buffer, not owned
  uint32_t dataSize = 0;
};

// Fills out from the application's tensor and the graph's prepared tensor
// of the same id. 0, or UME_GRAPH_ERROR_INVALID_TENSOR for a null buffer and
// for a tensor held in registered memory: this platform gives no size or
// offset for a memory handle, so such a tensor cannot be sent.
uint32_t convertExecuteTensorData(const Ume_Tensor_t& tensor, const IDspTensor& prepared, DspExecuteTensor* out);

// True when the execute runs several batches of the prepared shape: equal
// ranks, a first dimension that is a larger whole multiple, the rest equal.
bool isBatchMultiple(const DspExecuteTensor& execute, const IDspTensor& prepared);

// True when every execute tensor agrees with the prepared one at its
// position (kind, format, type, quantization, shape or batch multiple, and
// a buffer of the right size).
bool matchExecuteTensors(const std::vector<DspExecuteTensor>& execute, const std::vector<IDspTensor*>& prepared);

// After both lists matched: every input and output must agree on whether
// the execute is a multi-batch one; dynamic tells which.
bool checkExecuteTensorDims(const std::vector<DspExecuteTensor>& inputs, const std::vector<IDspTensor*>& preparedInputs,
                            const std::vector<DspExecuteTensor>& outputs,
                            const std::vector<IDspTensor*>& preparedOutputs, bool* dynamic);

}  // namespace ume::dsp
