// A model library for the runner's tests: one graph of two op-package nodes
// (test.pkg AddOne, then Scale by 2.5) on a [2, 3] float input. Its output
// tensor's name holds a slash, which the runner must not follow. Built with
// UME_MODEL_TWO_OUTPUTS, a second Scale of the sum gives a second output,
// "again", written after the first.
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "GraphConfigsFor.hpp"
#include "Platform/NetRun/UmeModelLibrary.h"

namespace {

// Builds one graph named "tiny" through the api table the runner passes. It registers float32 [2,
// 3] tensors, adds AddOne from input to middle, then adds Scale by the 2.5 "factor" param from
// middle to the first output; the two-output build also adds a copy of Scale that writes "again".
// The tensor records live on the stack with borrowed names and the shared g_dims. The GraphInfo
// handed back therefore holds heap copies made by copiesOf after registration, which carry the ids
// the backend assigned. UmeModel_freeGraphsInfo frees those copies, the duplicated name and the
// info array.
uint32_t g_dims[] = {2, 3};

// Every tensor here is float32, rank 2, raw memory and unquantized; the record borrows the name
// literal and g_dims.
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

// Copies of `count` tensor records, each owning its name and dimensions.
Ume_Tensor_t* copiesOf(const Ume_Tensor_t* tensors, uint32_t count) {
  // Each copy gets two dimensions from g_dims, which is correct because every tensor here has rank
  // 2.
  auto* out = static_cast<Ume_Tensor_t*>(std::calloc(count, sizeof(Ume_Tensor_t)));
  for (uint32_t i = 0; i < count; ++i) {
    // The whole record is copied first, so the id tensorCreateGraphTensor wrote comes along before
    // the name and dimensions are swapped for owned ones.
    out[i] = tensors[i];
    out[i].v1.name = strdup(tensors[i].v1.name);
    out[i].v1.dimensions = static_cast<uint32_t*>(std::calloc(2, sizeof(uint32_t)));
    std::memcpy(out[i].v1.dimensions, g_dims, sizeof g_dims);
  }
  return out;
}

void freeCopies(Ume_Tensor_t* tensors, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    std::free(const_cast<char*>(tensors[i].v1.name));
    std::free(tensors[i].v1.dimensions);
  }
  std::free(tensors);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) UmeModel_Error_t UmeModel_composeGraphs(
    Ume_BackendHandle_t, const UME_INTERFACE_VER_TYPE* api, Ume_ContextHandle_t context,
    const UmeModel_GraphConfigInfo_t** graphConfigs, uint32_t numGraphConfigs, UmeLog_Callback_t, UmeLog_Level_t,
    UmeModel_GraphInfo_t** graphsInfo, uint32_t* numGraphs) {
  // The configs the runner hands over for this graph's name go to its create.
  const UmeGraph_Config_t** configs = ume::test::graphConfigsFor(graphConfigs, numGraphConfigs, "tiny");
  Ume_GraphHandle_t graph = 0;
  // The name must match the one graphConfigsFor looked up, since the backend journals it.
  if (api->graphCreate(context, "tiny", configs, &graph) != UME_SUCCESS) return UME_MODEL_ERROR_API;
  Ume_Tensor_t input = tensor("input", UME_TENSOR_TYPE_APP_WRITE);
  // middle is a native tensor: it links the two nodes but is not listed in the returned GraphInfo.
  Ume_Tensor_t middle = tensor("middle", UME_TENSOR_TYPE_NATIVE);
#ifdef UME_MODEL_TWO_OUTPUTS
  Ume_Tensor_t outputs[] = {tensor("../scaled/out", UME_TENSOR_TYPE_APP_READ),
                            tensor("again", UME_TENSOR_TYPE_APP_READ)};
#else
  Ume_Tensor_t outputs[] = {tensor("../scaled/out", UME_TENSOR_TYPE_APP_READ)};
#endif
  // 1, or 2 with UME_MODEL_TWO_OUTPUTS.
  constexpr uint32_t kOutputCount = sizeof outputs / sizeof outputs[0];
  for (Ume_Tensor_t* t : {&input, &middle}) {
    if (api->tensorCreateGraphTensor(graph, t) != UME_SUCCESS) return UME_MODEL_ERROR_API;
  }
  for (Ume_Tensor_t& t : outputs) {
    if (api->tensorCreateGraphTensor(graph, &t) != UME_SUCCESS) return UME_MODEL_ERROR_API;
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
  scale.v1 = {"scale", "test.pkg", "Scale", 1, &factor, 1, &middle, 1, &outputs[0]};
  // || stops at the first refusal, so Scale is added only after AddOne, which produces Scale's
  // input.
  if (api->graphAddNode(graph, addOne) != UME_SUCCESS || api->graphAddNode(graph, scale) != UME_SUCCESS) {
    return UME_MODEL_ERROR_API;
  }
  for (uint32_t i = 1; i < kOutputCount; ++i) {
    // Keeps scale's type, package, factor and input; only the name and output change.
    Ume_OpConfig_t again = scale;
    again.v1.name = "scale_again";
    again.v1.outputTensors = &outputs[i];
    if (api->graphAddNode(graph, again) != UME_SUCCESS) return UME_MODEL_ERROR_API;
  }
  // One graph with 1 input copy and kOutputCount output copies, the same counts freeGraphsInfo
  // later frees by.
  auto* info = static_cast<UmeModel_GraphInfo_t*>(std::calloc(1, sizeof(UmeModel_GraphInfo_t)));
  *info = {strdup("tiny"), graph, 1, copiesOf(&input, 1), kOutputCount, copiesOf(outputs, kOutputCount)};
  *graphsInfo = info;
  *numGraphs = 1;
  return UME_MODEL_NO_ERROR;
}

extern "C" __attribute__((visibility("default"))) UmeModel_Error_t UmeModel_freeGraphsInfo(
    UmeModel_GraphInfo_t* graphsInfo, uint32_t numGraphs) {
  for (uint32_t i = 0; graphsInfo != nullptr && i < numGraphs; ++i) {
    std::free(const_cast<char*>(graphsInfo[i].graphName));
    freeCopies(graphsInfo[i].inputs, graphsInfo[i].numInputs);
    freeCopies(graphsInfo[i].outputs, graphsInfo[i].numOutputs);
  }
  std::free(graphsInfo);
  return UME_MODEL_NO_ERROR;
}
