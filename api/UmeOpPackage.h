/* The interface an operation-package library provides to a backend. */
#ifndef UME_OP_PACKAGE_H
#define UME_OP_PACKAGE_H

#include "UmeLog.h"
#include "UmeOpConfig.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef void* OpPkgInfrastructure_t;

typedef struct {
  const char* packageName;
  const char** operationNames;
  const void* reserved; /* not read by backends */
  uint32_t numOperations;
} OpPkgInfo;

/* An operation implementation: the function runs the node with its data word. */
typedef Ume_ErrorHandle_t (*OpPkgOpImplFn_t)(void* data);
typedef struct {
  OpPkgOpImplFn_t function;
  void* data;
} OpPkgOpImpl;

/* One tensor as a package sees it. The data pointer is refreshed before
 * every execution. */
typedef struct {
  uint32_t reserved; /* always 0 */
  Ume_DataType_t dataType;
  uint32_t rank;
  uint32_t* dimensions;
  uint32_t* maxDimensions; /* the same array as dimensions */
  void* data;
  Ume_QuantizeParams_t quantizeParams;
} OpPkgTensor;

typedef enum { OP_PKG_PARAM_SCALAR = 0, OP_PKG_PARAM_TENSOR = 1 } OpPkgParamKind_t;

/* One parameter: a tensor, or a scalar widened to a 64-bit float. */
typedef struct {
  OpPkgParamKind_t kind;
  char* name;
  union {
    OpPkgTensor* tensor;
    double scalar;
  };
} OpPkgParam;

/* The node as the package sees it; lives as long as the node. */
typedef struct _UmeOpPackage_Node_t {
  const char* name;
  const char* packageName;
  const char* typeName;
  uint32_t numOfParams;
  OpPkgParam** params;
  uint32_t numOfInputs;
  OpPkgTensor** inputTensors;
  uint32_t numOfOutputs;
  OpPkgTensor** outputTensors;
} UmeOpPackage_Node_t;

typedef Ume_ErrorHandle_t (*OpPkgInitFn_t)(OpPkgInfrastructure_t infrastructure);
typedef Ume_ErrorHandle_t (*OpPkgTerminateFn_t)(void);
typedef Ume_ErrorHandle_t (*OpPkgGetInfoFn_t)(const OpPkgInfo** info);
typedef Ume_ErrorHandle_t (*OpPkgValidateOpConfigFn_t)(Ume_OpConfig_t opConfig);
typedef Ume_ErrorHandle_t (*OpPkgCreateOpImplFn_t)(OpPkgInfrastructure_t infrastructure,
                                                   struct _UmeOpPackage_Node_t* node, OpPkgOpImpl** opImpl);
typedef Ume_ErrorHandle_t (*OpPkgFreeOpImplFn_t)(OpPkgOpImpl* opImpl);
typedef Ume_ErrorHandle_t (*OpPkgLogInitializeFn_t)(UmeLog_Callback_t callback, UmeLog_Level_t maxLogLevel);
typedef Ume_ErrorHandle_t (*OpPkgLogSetLevelFn_t)(UmeLog_Level_t maxLogLevel);
typedef Ume_ErrorHandle_t (*OpPkgLogTerminateFn_t)(void);

typedef struct {
  Ume_Version_t interfaceVersion;
  OpPkgInitFn_t init;
  OpPkgTerminateFn_t terminate;
  OpPkgGetInfoFn_t getInfo;
  OpPkgValidateOpConfigFn_t validateOpConfig;
  OpPkgCreateOpImplFn_t createOpImpl;
  OpPkgFreeOpImplFn_t freeOpImpl;
  OpPkgLogInitializeFn_t logInitialize;
  OpPkgLogSetLevelFn_t logSetLevel;
  OpPkgLogTerminateFn_t logTerminate;
} OpPkgInterface;

/* The provider symbol, exported under the name given at registration. */
typedef Ume_ErrorHandle_t (*OpPkgInterfaceProviderFn_t)(OpPkgInterface* outInterface);

UME_STATIC_ASSERT(sizeof(OpPkgOpImpl) == 16, "OpPkgOpImpl layout");
UME_STATIC_ASSERT(sizeof(OpPkgTensor) == 80, "OpPkgTensor layout");
UME_STATIC_ASSERT(offsetof(OpPkgTensor, data) == 32, "OpPkgTensor data offset");
UME_STATIC_ASSERT(offsetof(OpPkgTensor, quantizeParams) == 40, "OpPkgTensor quantization offset");
UME_STATIC_ASSERT(sizeof(OpPkgParam) == 24, "OpPkgParam layout");
UME_STATIC_ASSERT(sizeof(UmeOpPackage_Node_t) == 72, "UmeOpPackage_Node_t layout");
UME_STATIC_ASSERT(offsetof(UmeOpPackage_Node_t, outputTensors) == 64, "UmeOpPackage_Node_t outputs offset");
UME_STATIC_ASSERT(offsetof(OpPkgInfo, numOperations) == 24, "OpPkgInfo layout");
UME_STATIC_ASSERT(offsetof(OpPkgInterface, init) == 16, "OpPkgInterface layout");

#ifdef __cplusplus
}
#endif

#endif
