// Tensor ids and the tensor slots of the interface table: the name
// registries an id is checked against, the creation checks every tensor
// entry shares, and the context- and graph-tensor entries.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

#include "api/UmeCommon.h"
#include "api/UmeTensor.h"

namespace ume::dsp {

// Names by id; one per graph, one per context.
struct TensorNameRegistry {
  std::unordered_map<uint32_t, std::string> idToName;
};

// 0 with the id written into the record; 7003 for a name already there,
// 7006 for another name on the same id. Nothing registered on refusal.
uint32_t assignTensorId(Ume_Tensor_t& tensor, TensorNameRegistry& registry);
// assignTensorId against the context's registry, made on first use. The
// registry is shared by every context, so each use holds its mutex.
uint32_t assignContextTensorId(uint64_t context, Ume_Tensor_t& tensor);

uint32_t checkTensorClientBuffer(const Ume_Tensor_t& tensor);
uint32_t checkTensorRank(const Ume_Tensor_t& tensor);
// The record's type for version 1, else UME_TENSOR_TYPE_UNDEFINED.
uint32_t getTensorType(const Ume_Tensor_t& tensor);

namespace api {

Ume_ErrorHandle_t tensorCreateContextTensor(Ume_ContextHandle_t context, Ume_Tensor_t* tensor);
Ume_ErrorHandle_t tensorCreateGraphTensor(Ume_GraphHandle_t graph, Ume_Tensor_t* tensor);

}  // namespace api

}  // namespace ume::dsp
