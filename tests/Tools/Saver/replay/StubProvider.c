/* A backend for running replay programs in tests. It executes nothing but
 * prints what each call received, so a test can compare a replay with the
 * calls that were recorded. UME_STUB_PROVIDERS=none makes it hand out no
 * provider, =error makes the call fail. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "UmeInterface.h"

/* Tensor ids handed out by stubTensorCreate start at this value and go up by one for each tensor,
   context and graph tensors alike, so the first three tensors created print ids 100, 101 and 102. */
static uint32_t g_nextTensorId = 100;

/* The callback and level are ignored. The handle written is always 1, which is the only handle
   stubLogFree accepts. */
static Ume_ErrorHandle_t stubLogCreate(UmeLog_Callback_t callback, UmeLog_Level_t level, Ume_LogHandle_t* logger) {
  (void)callback;
  (void)level;
  *logger = 1;
  return 0;
}

/* Only handle 1, the one stubLogCreate writes, frees with status 0. Any other handle gets
   UME_LOG_ERROR_INITIALIZATION. */
static Ume_ErrorHandle_t stubLogFree(Ume_LogHandle_t logger) { return logger == 1 ? 0 : UME_LOG_ERROR_INITIALIZATION; }

static Ume_ErrorHandle_t stubBackendCreate(Ume_LogHandle_t logger, const UmeBackend_Config_t** config,
                                           Ume_BackendHandle_t* backend) {
  /* Counts entries up to the first NULL. A NULL list counts as 0 configs. */
  int n = 0;
  while (config != NULL && config[n] != NULL) n++;
  /* The count is printed, not the contents, so a replay matches as long as it passes the same
     number of configs. */
  printf("backendCreate configs=%d\n", n);
  (void)logger;
  *backend = 11;
  return 0;
}

static Ume_ErrorHandle_t stubBackendFree(Ume_BackendHandle_t backend) {
  printf("backendFree %llu\n", (unsigned long long)backend);
  return 0;
}

static Ume_ErrorHandle_t stubContextCreate(Ume_BackendHandle_t backend, Ume_DeviceHandle_t device,
                                           const UmeContext_Config_t** config, Ume_ContextHandle_t* context) {
  (void)device;
  (void)config;
  printf("contextCreate backend=%llu\n", (unsigned long long)backend);
  *context = 22;
  return 0;
}

static Ume_ErrorHandle_t stubContextFree(Ume_ContextHandle_t context, Ume_ProfileHandle_t profile) {
  (void)profile;
  printf("contextFree %llu\n", (unsigned long long)context);
  return 0;
}

static Ume_ErrorHandle_t stubGraphCreate(Ume_ContextHandle_t context, const char* name,
                                         const UmeGraph_Config_t** config, Ume_GraphHandle_t* graph) {
  (void)config;
  /* A NULL name goes to printf's %s unguarded, so callers are expected to pass a name. */
  printf("graphCreate context=%llu name=%s\n", (unsigned long long)context, name);
  *graph = 33;
  return 0;
}

/* Prints one line per tensor. Each dimension is followed by a comma, so rank 2 with dimensions
   {1,3} prints "1,3,". Then comes the byte size and, only for float32 data, dataSize/4 values: an
   8-byte buffer prints two floats. */
static void printTensor(const char* what, const Ume_Tensor_t* t) {
  printf("%s id=%u name=%s rank=%u dims=", what, t->v1.id, t->v1.name ? t->v1.name : "(null)", t->v1.rank);
  for (uint32_t i = 0; t->v1.dimensions != NULL && i < t->v1.rank; i++) printf("%u,", t->v1.dimensions[i]);
  printf(" bytes=%u", t->v1.clientBuf.dataSize);
  if (t->v1.clientBuf.data != NULL && t->v1.dataType == UME_DATATYPE_FLOAT_32) {
    const float* values = (const float*)t->v1.clientBuf.data;
    for (uint32_t i = 0; i < t->v1.clientBuf.dataSize / 4; i++) printf(" %g", (double)values[i]);
  }
  printf("\n");
}

static Ume_ErrorHandle_t stubTensorCreate(Ume_Tensor_t* tensor) {
  /* Post-increment hands out the current id and moves the counter on for the next tensor. */
  tensor->v1.id = g_nextTensorId++;
  printTensor("tensorCreate", tensor);
  return 0;
}

static Ume_ErrorHandle_t stubContextTensor(Ume_ContextHandle_t context, Ume_Tensor_t* tensor) {
  (void)context;
  /* Context and graph tensors share stubTensorCreate, so their ids come from one sequence. */
  return stubTensorCreate(tensor);
}

static Ume_ErrorHandle_t stubGraphTensor(Ume_GraphHandle_t graph, Ume_Tensor_t* tensor) {
  (void)graph;
  return stubTensorCreate(tensor);
}

static Ume_ErrorHandle_t stubGraphAddNode(Ume_GraphHandle_t graph, Ume_OpConfig_t op) {
  (void)graph;
  /* params= counts every parameter. The loop below prints a line only for float32 scalars, string
     scalars and tensor parameters; any other parameter prints nothing. */
  printf("graphAddNode name=%s type=%s params=%u\n", op.v1.name, op.v1.typeName, op.v1.numOfParams);
  for (uint32_t i = 0; i < op.v1.numOfParams; i++) {
    const Ume_Param_t* p = &op.v1.params[i];
    if (p->paramType == UME_PARAMTYPE_SCALAR && p->scalarParam.dataType == UME_DATATYPE_FLOAT_32) {
      printf("  param %s=%g\n", p->name, (double)p->scalarParam.floatValue);
    } else if (p->paramType == UME_PARAMTYPE_SCALAR && p->scalarParam.dataType == UME_DATATYPE_STRING) {
      printf("  param %s=%s\n", p->name, p->scalarParam.stringValue);
    } else if (p->paramType == UME_PARAMTYPE_TENSOR) {
      printTensor("  param tensor", &p->tensorParam);
    }
  }
  for (uint32_t i = 0; i < op.v1.numOfInputs; i++) printTensor("  input", &op.v1.inputTensors[i]);
  for (uint32_t i = 0; i < op.v1.numOfOutputs; i++) printTensor("  output", &op.v1.outputTensors[i]);
  return 0;
}

static Ume_ErrorHandle_t stubGraphFinalize(Ume_GraphHandle_t graph, Ume_ProfileHandle_t profile,
                                           Ume_SignalHandle_t signal) {
  (void)signal;
  printf("graphFinalize %llu profile=%llu\n", (unsigned long long)graph, (unsigned long long)profile);
  return 0;
}

/* Nothing is computed. Output buffers are only printed and keep whatever the caller put in them. */
static Ume_ErrorHandle_t stubGraphExecute(Ume_GraphHandle_t graph, const Ume_Tensor_t* inputs, uint32_t numInputs,
                                          Ume_Tensor_t* outputs, uint32_t numOutputs, Ume_ProfileHandle_t profile,
                                          Ume_SignalHandle_t signal) {
  (void)graph;
  (void)profile;
  (void)signal;
  printf("graphExecute inputs=%u outputs=%u\n", numInputs, numOutputs);
  for (uint32_t i = 0; i < numInputs; i++) printTensor("  input", &inputs[i]);
  for (uint32_t i = 0; i < numOutputs; i++) printTensor("  output", &outputs[i]);
  return 0;
}

static Ume_ErrorHandle_t stubProfileCreate(Ume_BackendHandle_t backend, UmeProfile_Level_t level,
                                           Ume_ProfileHandle_t* profile) {
  (void)backend;
  /* level is printed with %u; the profile handle written is the fixed value 44. */
  printf("profileCreate level=%u\n", level);
  *profile = 44;
  return 0;
}

static Ume_ErrorHandle_t stubProfileFree(Ume_ProfileHandle_t profile) {
  printf("profileFree %llu\n", (unsigned long long)profile);
  return 0;
}

/* The table is static, so it starts zeroed, and every slot not assigned below stays NULL. */
static UmeInterface_t g_provider;
/* Holds the single provider entry that getProviders hands back. */
static const UmeInterface_t* g_list[1];

__attribute__((visibility("default"))) Ume_ErrorHandle_t UmeInterface_getProviders(const UmeInterface_t*** providerList,
                                                                                   uint32_t* numProviders) {
  const char* mode = getenv("UME_STUB_PROVIDERS");
  /* "error" returns before the list is touched, so both out-pointers keep their prior values. */
  if (mode != NULL && strcmp(mode, "error") == 0) return UME_COMMON_ERROR_INVALID_ARGUMENT;
  /* The member name of the versioned function table comes from the header's macro, so the
     assignments below follow whichever version it names. */
  UME_INTERFACE_VER_TYPE* t = &g_provider.UME_INTERFACE_VER_NAME;
  g_provider.backendId = 99;
  g_provider.providerName = "STUB";
  t->logCreate = stubLogCreate;
  t->logFree = stubLogFree;
  t->backendCreate = stubBackendCreate;
  t->backendFree = stubBackendFree;
  t->contextCreate = stubContextCreate;
  t->contextFree = stubContextFree;
  t->graphCreate = stubGraphCreate;
  t->graphAddNode = stubGraphAddNode;
  t->graphFinalize = stubGraphFinalize;
  t->graphExecute = stubGraphExecute;
  t->tensorCreateContextTensor = stubContextTensor;
  t->tensorCreateGraphTensor = stubGraphTensor;
  t->profileCreate = stubProfileCreate;
  t->profileFree = stubProfileFree;
  /* "none" still fills the list but reports 0 providers, so a caller sees success with nothing to
     use. */
  g_list[0] = &g_provider;
  *providerList = g_list;
  *numProviders = (mode != NULL && strcmp(mode, "none") == 0) ? 0 : 1;
  return 0;
}
