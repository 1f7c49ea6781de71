// A model library for runs with a shared-buffer allocator: one graph,
// "sizes", whose tensors differ in size so that their places in a shared
// block show. Built twice:
// - as is: inputs "six" (int16 [3], 6 bytes) and "ten" (uint8 [2, 5],
//   10 bytes), outputs of the same shapes;
// - with UME_MODEL_OVERSIZED: one uint8 input of 65536 x 65537 elements,
//   more bytes than 32 bits count, and a 6-byte output.
// The graph has no nodes: the backend that runs it decides what the outputs
// hold.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "GraphConfigsFor.hpp"
#include "Platform/NetRun/UmeModelLibrary.h"

namespace {

struct TensorSpec {
  const char* name;
  Ume_TensorType_t type;
  Ume_DataType_t dataType;
  std::vector<uint32_t> dims;
};

#ifdef UME_MODEL_OVERSIZED
const std::vector<TensorSpec> kInputs = {{"huge", UME_TENSOR_TYPE_APP_WRITE, UME_DATATYPE_UINT_8, {65536, 65537}}};
const std::vector<TensorSpec> kOutputs = {{"six", UME_TENSOR_TYPE_APP_READ, UME_DATATYPE_INT_16, {3}}};
#else
const std::vector<TensorSpec> kInputs = {{"six", UME_TENSOR_TYPE_APP_WRITE, UME_DATATYPE_INT_16, {3}},
                                         {"ten", UME_TENSOR_TYPE_APP_WRITE, UME_DATATYPE_UINT_8, {2, 5}}};
const std::vector<TensorSpec> kOutputs = {{"six_out", UME_TENSOR_TYPE_APP_READ, UME_DATATYPE_INT_16, {3}},
                                          {"ten_out", UME_TENSOR_TYPE_APP_READ, UME_DATATYPE_UINT_8, {2, 5}}};
#endif

// A tensor record that owns copies of its name and dimensions; false, with
// whatever copy was made left for freeTensors, when memory runs out.
bool makeTensor(const TensorSpec& spec, Ume_Tensor_t* t) {
  *t = Ume_Tensor_t{};
  t->version = UME_TENSOR_VERSION_1;
  t->v1.name = strdup(spec.name);
  t->v1.type = spec.type;
  t->v1.dataType = spec.dataType;
  t->v1.quantizeParams.encodingDefinition = UME_DEFINITION_UNDEFINED;
  t->v1.quantizeParams.quantizationEncoding = UME_QUANTIZATION_ENCODING_UNDEFINED;
  t->v1.rank = static_cast<uint32_t>(spec.dims.size());
  t->v1.dimensions = static_cast<uint32_t*>(std::calloc(spec.dims.size(), sizeof(uint32_t)));
  t->v1.memType = UME_TENSORMEMTYPE_RAW;
  if (t->v1.name == nullptr || t->v1.dimensions == nullptr) return false;
  std::memcpy(t->v1.dimensions, spec.dims.data(), spec.dims.size() * sizeof(uint32_t));
  return true;
}

void freeTensors(Ume_Tensor_t* tensors, uint32_t count) {
  for (uint32_t i = 0; tensors != nullptr && i < count; ++i) {
    std::free(const_cast<char*>(tensors[i].v1.name));
    std::free(tensors[i].v1.dimensions);
  }
  std::free(tensors);
}

// Registers the tensors of specs with the graph; null when the backend
// refuses one.
Ume_Tensor_t* createTensors(const UME_INTERFACE_VER_TYPE* api, Ume_GraphHandle_t graph,
                            const std::vector<TensorSpec>& specs) {
  auto* tensors = static_cast<Ume_Tensor_t*>(std::calloc(specs.size(), sizeof(Ume_Tensor_t)));
  if (tensors == nullptr) return nullptr;
  for (size_t i = 0; i < specs.size(); ++i) {
    if (!makeTensor(specs[i], &tensors[i]) || api->tensorCreateGraphTensor(graph, &tensors[i]) != UME_SUCCESS) {
      freeTensors(tensors, static_cast<uint32_t>(specs.size()));
      return nullptr;
    }
  }
  return tensors;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) UmeModel_Error_t UmeModel_composeGraphs(
    Ume_BackendHandle_t, const UME_INTERFACE_VER_TYPE* api, Ume_ContextHandle_t context,
    const UmeModel_GraphConfigInfo_t** graphConfigs, uint32_t numGraphConfigs, UmeLog_Callback_t, UmeLog_Level_t,
    UmeModel_GraphInfo_t** graphsInfo, uint32_t* numGraphs) {
  const UmeGraph_Config_t** configs = ume::test::graphConfigsFor(graphConfigs, numGraphConfigs, "sizes");
  Ume_GraphHandle_t graph = 0;
  if (api->graphCreate(context, "sizes", configs, &graph) != UME_SUCCESS) return UME_MODEL_ERROR_API;
  Ume_Tensor_t* inputs = createTensors(api, graph, kInputs);
  Ume_Tensor_t* outputs = inputs != nullptr ? createTensors(api, graph, kOutputs) : nullptr;
  if (outputs == nullptr) {
    freeTensors(inputs, static_cast<uint32_t>(kInputs.size()));
    return UME_MODEL_ERROR_API;
  }
  auto* info = static_cast<UmeModel_GraphInfo_t*>(std::calloc(1, sizeof(UmeModel_GraphInfo_t)));
  char* name = strdup("sizes");
  if (info == nullptr || name == nullptr) {
    std::free(info);
    std::free(name);
    freeTensors(inputs, static_cast<uint32_t>(kInputs.size()));
    freeTensors(outputs, static_cast<uint32_t>(kOutputs.size()));
    return UME_MODEL_ERROR_MEM_ALLOC;
  }
  *info = {name, graph, static_cast<uint32_t>(kInputs.size()), inputs, static_cast<uint32_t>(kOutputs.size()), outputs};
  *graphsInfo = info;
  *numGraphs = 1;
  return UME_MODEL_NO_ERROR;
}

extern "C" __attribute__((visibility("default"))) UmeModel_Error_t UmeModel_freeGraphsInfo(
    UmeModel_GraphInfo_t* graphsInfo, uint32_t numGraphs) {
  for (uint32_t i = 0; graphsInfo != nullptr && i < numGraphs; ++i) {
    std::free(const_cast<char*>(graphsInfo[i].graphName));
    freeTensors(graphsInfo[i].inputs, graphsInfo[i].numInputs);
    freeTensors(graphsInfo[i].outputs, graphsInfo[i].numOutputs);
  }
  std::free(graphsInfo);
  return UME_MODEL_NO_ERROR;
}
