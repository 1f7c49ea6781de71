// The context-binary slots of the interface table (binary size, binary,
// create from binary) and the loader behind the last: the container is
// opened and checked, the blob read and checked on the host, then sent to
// the skeleton, and every graph it holds re-created as a cached graph.
#pragma once

#include <cstdint>
#include <vector>

#include "DSP/src/BinaryBuffer.hpp"
#include "DSP/src/DspContext.hpp"
#include "api/UmeInterface.h"

namespace ume::dsp {

// 0 or an API status; the graphs the blob held are in the context on success.
uint32_t loadBinaryContext(const uint8_t* binary, uint64_t size, DspContext& context, uint64_t profileHandle);
// Re-creates one graph of the blob in the context.
uint32_t createGraphFromBinary(DspContext& context, BlobGraphRecord& record, uint64_t profileHandle);
// Creates the tensors of one list and adds them to the graph; consumes the list.
uint32_t addGraphTensorsFromBinary(std::vector<BlobTensorInfo>& infos, IDspGraph& graph);

namespace api {

Ume_ErrorHandle_t contextGetBinarySize(Ume_ContextHandle_t context, Ume_ContextBinarySize_t* binaryBufferSize);
Ume_ErrorHandle_t contextGetBinary(Ume_ContextHandle_t context, void* binaryBuffer,
                                   Ume_ContextBinarySize_t binaryBufferSize,
                                   Ume_ContextBinarySize_t* writtenBufferSize);
Ume_ErrorHandle_t contextCreateFromBinary(Ume_BackendHandle_t backend, Ume_DeviceHandle_t device,
                                          const UmeContext_Config_t** config, const void* binaryBuffer,
                                          Ume_ContextBinarySize_t binaryBufferSize, Ume_ContextHandle_t* context,
                                          Ume_ProfileHandle_t profile);

}  // namespace api

}  // namespace ume::dsp
