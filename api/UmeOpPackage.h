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

struct _UmeOpPackage_Node_t;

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
UME_STATIC_ASSERT(offsetof(OpPkgInfo, numOperations) == 24, "OpPkgInfo layout");
UME_STATIC_ASSERT(offsetof(OpPkgInterface, init) == 16, "OpPkgInterface layout");

#ifdef __cplusplus
}
#endif

#endif
