// A model library for the runner's tests: one graph of two op-package nodes
// (test.pkg AddOne, then Scale by 2.5) on a [2, 3] float input. Its output
// tensor's name holds a slash, which the runner must not follow.
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "GraphConfigsFor.hpp"
#include "Platform/NetRun/UmeModelLibrary.h"

namespace {

uint32_t g_dims[] = {2, 3};

Ume_Tensor_t tensor(const char* name, Ume_TensorType_t type) {
  Ume_Tensor_t t{};
  t.version = UME_TENSOR_VERSION_1;
  t.v1.name = name;
  t.v1.type = type;
  t.v1.dataType = UME_DATATYPE_FLOAT_32;
  t.v1.quantizeParams.encodingDefinition = UME_DEFINITION_UNDEFINED;
  t.v1.quantizeParams.quantizationEncoding = UME_QUANTIZATION_ENCODING_UNDEFINED;
  t.v1.rank = 2;
  t.v1.dimensions = g_dims;
  t.v1.memType = UME_TENSORMEMTYPE_RAW;
  return t;
}

Ume_Tensor_t* copyOf(const Ume_Tensor_t& t) {
  auto* out = static_cast<Ume_Tensor_t*>(std::calloc(1, sizeof(Ume_Tensor_t)));
  *out = t;
  out->v1.name = strdup(t.v1.name);
  out->v1.dimensions = static_cast<uint32_t*>(std::calloc(2, sizeof(uint32_t)));
  std::memcpy(out->v1.dimensions, g_dims, sizeof g_dims);
  return out;
}

void freeCopy(Ume_Tensor_t* t) {
  std::free(const_cast<char*>(t->v1.name));
  std::free(t->v1.dimensions);
  std::free(t);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) UmeModel_Error_t UmeModel_composeGraphs(
    Ume_BackendHandle_t, const UME_INTERFACE_VER_TYPE* api, Ume_ContextHandle_t context,
    const UmeModel_GraphConfigInfo_t** graphConfigs, uint32_t numGraphConfigs, UmeLog_Callback_t, UmeLog_Level_t,
    UmeModel_GraphInfo_t** graphsInfo, uint32_t* numGraphs) {
  // The configs the runner hands over for this graph's name go to its create.
  const UmeGraph_Config_t** configs = ume::test::graphConfigsFor(graphConfigs, numGraphConfigs, "tiny");
  Ume_GraphHandle_t graph = 0;
  if (api->graphCreate(context, "tiny", configs, &graph) != UME_SUCCESS) return UME_MODEL_ERROR_API;
  Ume_Tensor_t input = tensor("input", UME_TENSOR_TYPE_APP_WRITE);
  Ume_Tensor_t middle = tensor("middle", UME_TENSOR_TYPE_NATIVE);
  Ume_Tensor_t output = tensor("../scaled/out", UME_TENSOR_TYPE_APP_READ);
  for (Ume_Tensor_t* t : {&input, &middle, &output}) {
    if (api->tensorCreateGraphTensor(graph, t) != UME_SUCCESS) return UME_MODEL_ERROR_API;
  }
  Ume_Param_t factor{};
  factor.paramType = UME_PARAMTYPE_SCALAR;
  factor.name = "factor";
  factor.scalarParam.dataType = UME_DATATYPE_FLOAT_32;
  factor.scalarParam.floatValue = 2.5f;
  Ume_OpConfig_t addOne{};
  addOne.version = UME_OPCONFIG_VERSION_1;
  addOne.v1 = {"add", "test.pkg", "AddOne", 0, nullptr, 1, &input, 1, &middle};
  Ume_OpConfig_t scale{};
  scale.version = UME_OPCONFIG_VERSION_1;
  scale.v1 = {"scale", "test.pkg", "Scale", 1, &factor, 1, &middle, 1, &output};
  if (api->graphAddNode(graph, addOne) != UME_SUCCESS || api->graphAddNode(graph, scale) != UME_SUCCESS) {
    return UME_MODEL_ERROR_API;
  }
  auto* info = static_cast<UmeModel_GraphInfo_t*>(std::calloc(1, sizeof(UmeModel_GraphInfo_t)));
  *info = {strdup("tiny"), graph, 1, copyOf(input), 1, copyOf(output)};
  *graphsInfo = info;
  *numGraphs = 1;
  return UME_MODEL_NO_ERROR;
}

extern "C" __attribute__((visibility("default"))) UmeModel_Error_t UmeModel_freeGraphsInfo(
    UmeModel_GraphInfo_t* graphsInfo, uint32_t numGraphs) {
  for (uint32_t i = 0; graphsInfo != nullptr && i < numGraphs; ++i) {
    std::free(const_cast<char*>(graphsInfo[i].graphName));
    freeCopy(graphsInfo[i].inputs);
    freeCopy(graphsInfo[i].outputs);
  }
  std::free(graphsInfo);
  return UME_MODEL_NO_ERROR;
}
