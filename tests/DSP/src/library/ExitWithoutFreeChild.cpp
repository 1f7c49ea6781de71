// An application that loads libUmeDsp.so, brings the DSP backend up to one
// stage and ends the process there without freeing anything, as one that
// calls exit from a signal handler or an error path does. The stage is the
// first argument: "backend", "context", "graph" (finalized and executed
// once) or "executing" (an execute held in flight on another thread). Exit
// status 0 means the process ended clean; 2 to 9 name the set-up step that
// failed.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "Platform/DspSimControl/DspSimControl.h"
#include "api/Ume.h"

namespace {

constexpr uint32_t kExecuteRecordTag = 9;

[[noreturn]] void fail(int status, const char* step, Ume_ErrorHandle_t code) {
  std::fprintf(stderr, "exit-without-free child: %s failed with %llu\n", step, static_cast<unsigned long long>(code));
  std::exit(status);
}

// u8 [1, 4] application tensor, quantized 0.5 / 0.
Ume_Tensor_t tensor(const char* name, Ume_TensorType_t type, uint32_t* dims) {
  Ume_Tensor_t t{};
  t.version = UME_TENSOR_VERSION_1;
  t.v1.name = name;
  t.v1.type = type;
  t.v1.dataType = UME_DATATYPE_UFIXED_POINT_8;
  t.v1.quantizeParams.encodingDefinition = UME_DEFINITION_DEFINED;
  t.v1.quantizeParams.quantizationEncoding = UME_QUANTIZATION_ENCODING_SCALE_OFFSET;
  t.v1.quantizeParams.scaleOffsetEncoding = {0.5f, 0};
  t.v1.rank = 2;
  t.v1.dimensions = dims;
  t.v1.memType = UME_TENSORMEMTYPE_RAW;
  return t;
}

struct ReluGraph {
  uint32_t dims[2] = {1, 4};
  Ume_Tensor_t in = tensor("in", UME_TENSOR_TYPE_APP_WRITE, dims);
  Ume_Tensor_t out = tensor("out", UME_TENSOR_TYPE_APP_READ, dims);
  Ume_GraphHandle_t handle = 0;
  uint8_t input[4] = {1, 2, 3, 4};
  uint8_t output[4] = {};

  void build(const UME_INTERFACE_VER_TYPE& t, Ume_ContextHandle_t context) {
    Ume_ErrorHandle_t code = t.graphCreate(context, "relu_graph", nullptr, &handle);
    if (code != UME_SUCCESS) fail(5, "graphCreate", code);
    if ((code = t.tensorCreateGraphTensor(handle, &in)) != UME_SUCCESS) fail(5, "tensorCreateGraphTensor", code);
    if ((code = t.tensorCreateGraphTensor(handle, &out)) != UME_SUCCESS) fail(5, "tensorCreateGraphTensor", code);
    Ume_OpConfig_t relu{};
    relu.version = UME_OPCONFIG_VERSION_1;
    relu.v1 = {"relu", UME_OP_PACKAGE_NAME_BUILTIN, "Relu", 0, nullptr, 1, &in, 1, &out};
    if ((code = t.graphAddNode(handle, relu)) != UME_SUCCESS) fail(5, "graphAddNode", code);
    if ((code = t.graphFinalize(handle, 0, 0)) != UME_SUCCESS) fail(6, "graphFinalize", code);
  }

  Ume_ErrorHandle_t execute(const UME_INTERFACE_VER_TYPE& t) {
    Ume_Tensor_t inputs[1] = {in}, outputs[1] = {out};
    inputs[0].v1.clientBuf = {input, sizeof input};
    outputs[0].v1.clientBuf = {output, sizeof output};
    return t.graphExecute(handle, inputs, 1, outputs, 1, 0, 0);
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s backend|context|graph|executing\n", argv[0]);
    return 2;
  }
  const std::string stage = argv[1];
  void* library = dlopen(UME_DSP_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    std::fprintf(stderr, "%s\n", dlerror());
    return 3;
  }
  auto getProviders = reinterpret_cast<UmeInterface_GetProvidersFn_t>(dlsym(library, "UmeInterface_getProviders"));
  const UmeInterface_t** providers = nullptr;
  uint32_t count = 0;
  if (getProviders == nullptr || getProviders(&providers, &count) != UME_SUCCESS || count != 1) return 3;
  const UME_INTERFACE_VER_TYPE& t = providers[0]->UME_INTERFACE_VER_NAME;

  Ume_BackendHandle_t backend = 0;
  Ume_ErrorHandle_t code = t.backendCreate(0, nullptr, &backend);
  if (code != UME_SUCCESS) fail(4, "backendCreate", code);
  if (stage == "backend") std::exit(0);

  Ume_ContextHandle_t context = 0;
  if ((code = t.contextCreate(backend, 0, nullptr, &context)) != UME_SUCCESS) fail(4, "contextCreate", code);
  if (stage == "context") std::exit(0);

  // Graphs run on the CPU backend behind the simulated skeleton, so the
  // skeleton holds a CPU backend, context and graph of its own.
  DspSim_setExecuteMode(DSPSIM_EXECUTE_CPU);
  ReluGraph graph;
  graph.build(t, context);
  if ((code = graph.execute(t)) != UME_SUCCESS) fail(7, "graphExecute", code);
  if (stage == "graph") std::exit(0);

  if (stage == "executing") {
    DspSim_armPause(DSPSIM_MATCH_TAG, kExecuteRecordTag);
    std::thread executing([&] { graph.execute(t); });
    if (DspSim_waitUntilPaused(10000) != 0) fail(8, "holding an execute in flight", 0);
    // The execute never returns: the process ends under it.
    executing.detach();
    std::exit(0);
  }
  std::fprintf(stderr, "unknown stage %s\n", stage.c_str());
  return 9;
}
