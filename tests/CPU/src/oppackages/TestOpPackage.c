/* An operation package for tests, built in several variants from this one
 * source (TEST_PKG_VARIANT). The good variant implements two float ops:
 * "AddOne" (out = in + 1) and "Scale" (out = in * param "factor"). */
#include <stdlib.h>
#include <string.h>

#include "api/UmeError.h"
#include "api/UmeOpPackage.h"

/* Values for TEST_PKG_VARIANT; each variant changes one thing below: logTerminate left null,
   interface major 2, getInfo failing, an op count of 0, or op names Square and AddOne. */
#define VARIANT_GOOD 0
#define VARIANT_MISSING_METHOD 1
#define VARIANT_MAJOR_2 2
#define VARIANT_GETINFO_FAILS 3
#define VARIANT_ZERO_OPS 4
#define VARIANT_OTHER_OPS 5

#ifndef TEST_PKG_VARIANT
#define TEST_PKG_VARIANT VARIANT_GOOD
#endif

/* Keeps the exported functions visible in the shared object so they can be found by name even when
   the build hides symbols by default. */
#define EXPORT __attribute__((visibility("default")))

/* What the backend did to the package, for the tests to inspect. */
typedef struct {
  int initCalls;
  int terminateCalls;
  int createCalls;
  int freeCalls;
  int freeWithForeignPointer; /* freeOpImpl given a pointer we never handed out */
  /* createOpImpl calls minus frees that actually released a record. */
  int liveImpls;
  int validateCalls; /* validateOpConfig calls */
  int runCalls;      /* op implementation runs */
} TestPkgCounters;

/* Zero-initialized, shared by every call in the process and not locked. */
static TestPkgCounters g_counters;

EXPORT const TestPkgCounters* TestPkg_counters(void) { return &g_counters; }
/* Zeroes the counters only; g_handedOut keeps any records still out. */
EXPORT void TestPkg_resetCounters(void) { memset(&g_counters, 0, sizeof g_counters); }

#if TEST_PKG_VARIANT == VARIANT_OTHER_OPS
static const char* g_opNames[] = {"Square", "AddOne"};
#else
static const char* g_opNames[] = {"AddOne", "Scale"};
#endif

/* Package name, op names and op count; the count is 0 in the ZERO_OPS build while g_opNames still
   holds two names. */
static OpPkgInfo g_info = {"test.pkg", g_opNames, NULL,
#if TEST_PKG_VARIANT == VARIANT_ZERO_OPS
                           0
#else
                           2
#endif
};

static Ume_ErrorHandle_t pkgInit(OpPkgInfrastructure_t infrastructure) {
  (void)infrastructure;
  ++g_counters.initCalls;
  return UME_SUCCESS;
}

static Ume_ErrorHandle_t pkgTerminate(void) {
  ++g_counters.terminateCalls;
  return UME_SUCCESS;
}

static Ume_ErrorHandle_t pkgGetInfo(const OpPkgInfo** info) {
#if TEST_PKG_VARIANT == VARIANT_GETINFO_FAILS
  (void)info;
  return UME_COMMON_ERROR_GENERAL;
#else
  *info = &g_info;
  return UME_SUCCESS;
#endif
}

/* Always scans both names, even in the ZERO_OPS build; in OTHER_OPS "Scale" is rejected and
   "Square" accepted. A null type name matches nothing. */
static int isOurOp(const char* typeName) {
  for (uint32_t i = 0; i < 2; ++i) {
    if (typeName != NULL && strcmp(typeName, g_opNames[i]) == 0) return 1;
  }
  return 0;
}

static Ume_ErrorHandle_t pkgValidateOpConfig(Ume_OpConfig_t opConfig) {
  ++g_counters.validateCalls;
  /* The version is checked before any v1 field is read. */
  if (opConfig.version != UME_OPCONFIG_VERSION_1 || !isOurOp(opConfig.v1.typeName)) {
    return UME_OP_PACKAGE_ERROR_VALIDATION_FAILURE;
  }
  /* Parameters are not checked, so a Scale config without "factor" still validates. */
  if (opConfig.v1.numOfInputs != 1 || opConfig.v1.numOfOutputs != 1) return UME_OP_PACKAGE_ERROR_VALIDATION_FAILURE;
  return UME_SUCCESS;
}

/* Product of the dimensions; rank 0 yields 1 (a scalar), and any zero dimension yields 0. */
static size_t elementCount(const OpPkgTensor* t) {
  size_t n = 1;
  for (uint32_t i = 0; i < t->rank; ++i) n *= t->dimensions[i];
  return n;
}

/* Returns the first SCALAR parameter with this name, as a double; tensor parameters of the same
   name are skipped. */
static double paramValue(const UmeOpPackage_Node_t* node, const char* name, double fallback) {
  for (uint32_t i = 0; i < node->numOfParams; ++i) {
    const OpPkgParam* p = node->params[i];
    if (p->kind == OP_PKG_PARAM_SCALAR && strcmp(p->name, name) == 0) return p->scalar;
  }
  return fallback;
}

/* data is the node pointer stored by pkgCreateOpImpl, so the node must still exist whenever this
   runs. */
static Ume_ErrorHandle_t runNode(void* data) {
  const UmeOpPackage_Node_t* node = (const UmeOpPackage_Node_t*)data;
  ++g_counters.runCalls;
  if (node->numOfInputs != 1 || node->numOfOutputs != 1) return UME_COMMON_ERROR_GENERAL;
  const OpPkgTensor* in = node->inputTensors[0];
  OpPkgTensor* out = node->outputTensors[0];
  if (in->dataType != UME_DATATYPE_FLOAT_32 || out->dataType != UME_DATATYPE_FLOAT_32) return UME_COMMON_ERROR_GENERAL;
  const float* src = (const float*)in->data;
  float* dst = (float*)out->data;
  /* Sized from both tensors: an output smaller than the input is refused,
   * not overrun. */
  const size_t n = elementCount(out);
  if (elementCount(in) != n) return UME_COMMON_ERROR_GENERAL;
  /* Empty tensors may have null buffers; any non-empty one needs both. */
  if (n > 0 && (src == NULL || dst == NULL)) return UME_COMMON_ERROR_GENERAL;
  if (strcmp(node->typeName, "AddOne") == 0) {
    for (size_t i = 0; i < n; ++i) dst[i] = src[i] + 1.0f;
  } else if (strcmp(node->typeName, "Scale") == 0) {
    const float factor = (float)paramValue(node, "factor", 1.0);
    for (size_t i = 0; i < n; ++i) dst[i] = src[i] * factor;
  } else {
    /* Any other type name squares; only the OTHER_OPS build accepts such a type ("Square"). */
    for (size_t i = 0; i < n; ++i) dst[i] = src[i] * src[i];
  }
  return UME_SUCCESS;
}

static Ume_ErrorHandle_t pkgCreateOpImpl(OpPkgInfrastructure_t infrastructure, UmeOpPackage_Node_t* node,
                                         OpPkgOpImpl** opImpl) {
  (void)infrastructure;
  /* One heap record per created node, released only by pkgFreeOpImpl. */
  OpPkgOpImpl* impl = (OpPkgOpImpl*)malloc(sizeof *impl);
  if (impl == NULL) return UME_COMMON_ERROR_MEM_ALLOC;
  impl->function = runNode;
  impl->data = node;
  *opImpl = impl;
  ++g_counters.createCalls;
  ++g_counters.liveImpls;
  return UME_SUCCESS;
}

/* Every record handed out is remembered, so that a free through any other
 * pointer is seen (and not passed to free()). */
#define MAX_IMPLS 64
/* Zero-initialized; a NULL slot is free. */
static OpPkgOpImpl* g_handedOut[MAX_IMPLS];

static int forget(OpPkgOpImpl* impl) {
  for (int i = 0; i < MAX_IMPLS; ++i) {
    /* Clears only the first matching slot. */
    if (g_handedOut[i] == impl) {
      g_handedOut[i] = NULL;
      return 1;
    }
  }
  return 0;
}

static Ume_ErrorHandle_t pkgCreateOpImplTracked(OpPkgInfrastructure_t infrastructure, UmeOpPackage_Node_t* node,
                                                OpPkgOpImpl** opImpl) {
  Ume_ErrorHandle_t status = pkgCreateOpImpl(infrastructure, node, opImpl);
  if (status != UME_SUCCESS) return status;
  /* The record is stored in the first free slot; with all 64 slots taken the call returns
     COMMON_ERROR_GENERAL. */
  for (int i = 0; i < MAX_IMPLS; ++i) {
    if (g_handedOut[i] == NULL) {
      g_handedOut[i] = *opImpl;
      return UME_SUCCESS;
    }
  }
  return UME_COMMON_ERROR_GENERAL;
}

static Ume_ErrorHandle_t pkgFreeOpImpl(OpPkgOpImpl* opImpl) {
  ++g_counters.freeCalls;
  /* A pointer not in the table is counted and refused, and free() is not called on it. */
  if (!forget(opImpl)) {
    ++g_counters.freeWithForeignPointer;
    return UME_COMMON_ERROR_INVALID_ARGUMENT;
  }
  --g_counters.liveImpls;
  free(opImpl);
  return UME_SUCCESS;
}

static Ume_ErrorHandle_t pkgLogInitialize(UmeLog_Callback_t callback, UmeLog_Level_t maxLogLevel) {
  (void)callback;
  (void)maxLogLevel;
  return UME_SUCCESS;
}
static Ume_ErrorHandle_t pkgLogSetLevel(UmeLog_Level_t maxLogLevel) {
  (void)maxLogLevel;
  return UME_SUCCESS;
}
static Ume_ErrorHandle_t pkgLogTerminate(void) { return UME_SUCCESS; }

EXPORT Ume_ErrorHandle_t TestPkg_interfaceProvider(OpPkgInterface* iface) {
  /* Zeroing first leaves every method not set below null, which is how the MISSING_METHOD build
     ends up without logTerminate. */
  memset(iface, 0, sizeof *iface);
#if TEST_PKG_VARIANT == VARIANT_MAJOR_2
  iface->interfaceVersion.major = 2;
#else
  iface->interfaceVersion.major = 1;
#endif
  /* Minor version 4 in every variant; only the major differs. */
  iface->interfaceVersion.minor = 4;
  iface->init = pkgInit;
  iface->terminate = pkgTerminate;
  iface->getInfo = pkgGetInfo;
  iface->validateOpConfig = pkgValidateOpConfig;
  /* The tracked creator is installed so pkgFreeOpImpl can tell its own records from foreign
     pointers. */
  iface->createOpImpl = pkgCreateOpImplTracked;
  iface->freeOpImpl = pkgFreeOpImpl;
  iface->logInitialize = pkgLogInitialize;
  iface->logSetLevel = pkgLogSetLevel;
#if TEST_PKG_VARIANT != VARIANT_MISSING_METHOD
  iface->logTerminate = pkgLogTerminate;
#endif
  return UME_SUCCESS;
}
