// Weight layouts as a node's own copy: the graph's weight tensor is only
// read, so other consumers, the application and a failed configure never
// see converted data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "api/UmeError.h"

namespace ume::cpu {

class CpuTensor;

// The tensor's elements with the last dimension moved to the front:
// [d0, ..., dn-2, dn-1] becomes [dn-1, d0, ..., dn-2] (convolution weights
// [KH, KW, I, O] become [O, KH, KW, I]). UME_GRAPH_ERROR_INVALID_ARGUMENT
// for a tensor of rank 0, without data or with fewer bytes than its shape.
Ume_ErrorHandle_t copyLastDimFirst(const CpuTensor& weights, size_t elementSize, std::vector<uint8_t>& out);

// The tensor's elements with the second-to-last dimension moved to the
// front: [d0, ..., dn-3, a, b] becomes [a, d0, ..., dn-3, b] (depthwise
// weights [KH, KW, 1, O] become [1, KH, KW, O]). Ranks 2 to 5; the same
// refusals as copyLastDimFirst, and for another rank.
Ume_ErrorHandle_t copySecondLastFirst(const CpuTensor& weights, size_t elementSize, std::vector<uint8_t>& out);

// Where a per-axis quantization's axis goes under each move: the moved
// dimension becomes 0, the ones before it move up by one.
int32_t axisAfterLastDimFirst(int32_t axis, uint32_t rank);
int32_t axisAfterSecondLastFirst(int32_t axis, uint32_t rank);

}  // namespace ume::cpu
