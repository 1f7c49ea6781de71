/* The provider record and its 54-slot interface table. Slot order is
 * binary API shared by every backend. */
#ifndef UME_INTERFACE_H
#define UME_INTERFACE_H

#include "UmeCommon.h"
#include "UmeConfig.h"
#include "UmeDevice.h"
#include "UmeError.h"
#include "UmeLog.h"
#include "UmeMem.h"
#include "UmeOpConfig.h"
#include "UmeProfile.h"
#include "UmeTensor.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Binary sizes are 64-bit, so a context binary can exceed what a 32-bit count could describe. */
typedef uint64_t Ume_ContextBinarySize_t;

/* Completion callback of asynchronous execution. */
typedef void (*UmeGraph_NotifyFn_t)(void* notifyParam, Ume_ErrorHandle_t status);

/* Answers for one property key; the error handle is its only result. */
typedef Ume_ErrorHandle_t (*UmeProperty_HasCapabilityFn_t)(UmeProperty_Key_t key);

/* Results come back through pointer parameters, such as the new backend handle written to
   *backend. Config parameters are null-terminated lists of record pointers. */
typedef Ume_ErrorHandle_t (*UmeBackend_CreateFn_t)(Ume_LogHandle_t logger, const UmeBackend_Config_t** config,
                                                   Ume_BackendHandle_t* backend);
typedef Ume_ErrorHandle_t (*UmeBackend_SetConfigFn_t)(Ume_BackendHandle_t backend, const UmeBackend_Config_t** config);
/* Takes no backend handle, so it can be called before any backend exists. */
typedef Ume_ErrorHandle_t (*UmeBackend_GetApiVersionFn_t)(Ume_ApiVersion_t* apiVersion);
/* The build id comes back as a string pointer through buildId. */
typedef Ume_ErrorHandle_t (*UmeBackend_GetBuildIdFn_t)(const char** buildId);
/* The package is named by a library path and the symbol to look up in it, plus a target. */
typedef Ume_ErrorHandle_t (*UmeBackend_RegisterOpPackageFn_t)(Ume_BackendHandle_t backend, const char* libraryPath,
                                                              const char* providerSymbol, const char* target);
/* Reports a count and a pointer to that many 24-byte operation-name records. */
typedef Ume_ErrorHandle_t (*UmeBackend_GetSupportedOperationsFn_t)(Ume_BackendHandle_t backend, uint32_t* numOperations,
                                                                   const UmeBackend_OperationName_t** operations);
typedef Ume_ErrorHandle_t (*UmeBackend_ValidateOpConfigFn_t)(Ume_BackendHandle_t backend, Ume_OpConfig_t opConfig);
typedef Ume_ErrorHandle_t (*UmeBackend_FreeFn_t)(Ume_BackendHandle_t backend);

/* A context ties a backend to a device handle and takes its own config list. */
typedef Ume_ErrorHandle_t (*UmeContext_CreateFn_t)(Ume_BackendHandle_t backend, Ume_DeviceHandle_t device,
                                                   const UmeContext_Config_t** config, Ume_ContextHandle_t* context);
typedef Ume_ErrorHandle_t (*UmeContext_SetConfigFn_t)(Ume_ContextHandle_t context, const UmeContext_Config_t** config);
/* Pairs with GetBinary: the size reported here lets the caller allocate binaryBuffer, and
   writtenBufferSize then reports how many bytes were filled. */
typedef Ume_ErrorHandle_t (*UmeContext_GetBinarySizeFn_t)(Ume_ContextHandle_t context,
                                                          Ume_ContextBinarySize_t* binaryBufferSize);
typedef Ume_ErrorHandle_t (*UmeContext_GetBinaryFn_t)(Ume_ContextHandle_t context, void* binaryBuffer,
                                                      Ume_ContextBinarySize_t binaryBufferSize,
                                                      Ume_ContextBinarySize_t* writtenBufferSize);
/* Rebuilds a context from a buffer of the kind GetBinary fills. Like ContextFree, GraphFinalize
   and both execute calls, it also takes a profile handle. */
typedef Ume_ErrorHandle_t (*UmeContext_CreateFromBinaryFn_t)(Ume_BackendHandle_t backend, Ume_DeviceHandle_t device,
                                                             const UmeContext_Config_t** config,
                                                             const void* binaryBuffer,
                                                             Ume_ContextBinarySize_t binaryBufferSize,
                                                             Ume_ContextHandle_t* context, Ume_ProfileHandle_t profile);
typedef Ume_ErrorHandle_t (*UmeContext_FreeFn_t)(Ume_ContextHandle_t context, Ume_ProfileHandle_t profile);

/* Graphs are created by name within a context; GraphRetrieve looks one up by that name. */
typedef Ume_ErrorHandle_t (*UmeGraph_CreateFn_t)(Ume_ContextHandle_t context, const char* graphName,
                                                 const UmeGraph_Config_t** config, Ume_GraphHandle_t* graph);
/* A subgraph is created from an existing graph handle and gets its own name. */
typedef Ume_ErrorHandle_t (*UmeGraph_CreateSubgraphFn_t)(Ume_GraphHandle_t graph, const char* graphName,
                                                         Ume_GraphHandle_t* subgraph);
typedef Ume_ErrorHandle_t (*UmeGraph_SetConfigFn_t)(Ume_GraphHandle_t graph, const UmeGraph_Config_t** config);
typedef Ume_ErrorHandle_t (*UmeGraph_AddNodeFn_t)(Ume_GraphHandle_t graph, Ume_OpConfig_t opConfig);
/* Finalize takes a signal handle as well as a profile handle, as the two execute calls do. */
typedef Ume_ErrorHandle_t (*UmeGraph_FinalizeFn_t)(Ume_GraphHandle_t graph, Ume_ProfileHandle_t profile,
                                                   Ume_SignalHandle_t signal);
typedef Ume_ErrorHandle_t (*UmeGraph_RetrieveFn_t)(Ume_ContextHandle_t context, const char* graphName,
                                                   Ume_GraphHandle_t* graph);
/* inputs and outputs are arrays of numInputs and numOutputs tensors; only outputs is writable. */
typedef Ume_ErrorHandle_t (*UmeGraph_ExecuteFn_t)(Ume_GraphHandle_t graph, const Ume_Tensor_t* inputs,
                                                  uint32_t numInputs, Ume_Tensor_t* outputs, uint32_t numOutputs,
                                                  Ume_ProfileHandle_t profile, Ume_SignalHandle_t signal);
/* Same arguments as GraphExecute plus a completion callback; notifyFn receives notifyParam back
   together with the status handle. */
typedef Ume_ErrorHandle_t (*UmeGraph_ExecuteAsyncFn_t)(Ume_GraphHandle_t graph, const Ume_Tensor_t* inputs,
                                                       uint32_t numInputs, Ume_Tensor_t* outputs, uint32_t numOutputs,
                                                       Ume_ProfileHandle_t profile, Ume_SignalHandle_t signal,
                                                       UmeGraph_NotifyFn_t notifyFn, void* notifyParam);

/* The tensor is passed in and written back, at context scope here and at graph scope in the next
   type. */
typedef Ume_ErrorHandle_t (*UmeTensor_CreateContextTensorFn_t)(Ume_ContextHandle_t context, Ume_Tensor_t* tensor);
typedef Ume_ErrorHandle_t (*UmeTensor_CreateGraphTensorFn_t)(Ume_GraphHandle_t graph, Ume_Tensor_t* tensor);

/* maxLogLevel bounds which messages reach callback; LogSetLevel changes it afterwards. */
typedef Ume_ErrorHandle_t (*UmeLog_CreateFn_t)(UmeLog_Callback_t callback, UmeLog_Level_t maxLogLevel,
                                               Ume_LogHandle_t* logger);
typedef Ume_ErrorHandle_t (*UmeLog_SetLevelFn_t)(Ume_LogHandle_t logger, UmeLog_Level_t maxLogLevel);
typedef Ume_ErrorHandle_t (*UmeLog_FreeFn_t)(Ume_LogHandle_t logger);

/* A profile belongs to a backend and is created at a given level. */
typedef Ume_ErrorHandle_t (*UmeProfile_CreateFn_t)(Ume_BackendHandle_t backend, UmeProfile_Level_t level,
                                                   Ume_ProfileHandle_t* profile);
typedef Ume_ErrorHandle_t (*UmeProfile_SetConfigFn_t)(Ume_ProfileHandle_t profile, const UmeProfile_Config_t** config);
/* Read together, these calls walk a profile as a tree: the top-level event ids, then each id's
   sub-event ids, then each id's data or extended data. */
typedef Ume_ErrorHandle_t (*UmeProfile_GetEventsFn_t)(Ume_ProfileHandle_t profile,
                                                      const UmeProfile_EventId_t** profileEventIds,
                                                      uint32_t* numEvents);
typedef Ume_ErrorHandle_t (*UmeProfile_GetSubEventsFn_t)(UmeProfile_EventId_t eventId,
                                                         const UmeProfile_EventId_t** subEventIds,
                                                         uint32_t* numSubEvents);
typedef Ume_ErrorHandle_t (*UmeProfile_GetEventDataFn_t)(UmeProfile_EventId_t eventId,
                                                         UmeProfile_EventData_t* eventData);
typedef Ume_ErrorHandle_t (*UmeProfile_GetExtendedEventDataFn_t)(UmeProfile_EventId_t eventId,
                                                                 UmeProfile_ExtendedEventData_t* extendedEventData);
typedef Ume_ErrorHandle_t (*UmeProfile_FreeFn_t)(Ume_ProfileHandle_t profile);

/* Takes numDescriptors descriptors and fills memHandles; deregistration takes a handle array and
   its count. */
typedef Ume_ErrorHandle_t (*UmeMem_RegisterFn_t)(Ume_ContextHandle_t context, const Ume_MemDescriptor_t* memDescriptors,
                                                 uint32_t numDescriptors, Ume_MemHandle_t* memHandles);
typedef Ume_ErrorHandle_t (*UmeMem_DeRegisterFn_t)(const Ume_MemHandle_t* memHandles, uint32_t numHandles);

/* FreePlatformInfo takes back the pointer that GetPlatformInfo hands out, and both take a logger. */
typedef Ume_ErrorHandle_t (*UmeDevice_GetPlatformInfoFn_t)(Ume_LogHandle_t logger,
                                                           const UmeDevice_PlatformInfo_t** platformInfo);
typedef Ume_ErrorHandle_t (*UmeDevice_FreePlatformInfoFn_t)(Ume_LogHandle_t logger,
                                                            const UmeDevice_PlatformInfo_t* platformInfo);
typedef Ume_ErrorHandle_t (*UmeDevice_GetInfrastructureFn_t)(const UmeDevice_Infrastructure_t* deviceInfra);
/* Devices are created from a logger and a config list, like backends. */
typedef Ume_ErrorHandle_t (*UmeDevice_CreateFn_t)(Ume_LogHandle_t logger, const UmeDevice_Config_t** config,
                                                  Ume_DeviceHandle_t* device);
typedef Ume_ErrorHandle_t (*UmeDevice_SetConfigFn_t)(Ume_DeviceHandle_t device, const UmeDevice_Config_t** config);
typedef Ume_ErrorHandle_t (*UmeDevice_GetInfoFn_t)(Ume_DeviceHandle_t device,
                                                   const UmeDevice_PlatformInfo_t** platformInfo);
typedef Ume_ErrorHandle_t (*UmeDevice_FreeFn_t)(Ume_DeviceHandle_t device);

typedef Ume_ErrorHandle_t (*UmeSignal_CreateFn_t)(Ume_ContextHandle_t context, Ume_SignalHandle_t* signal);
typedef Ume_ErrorHandle_t (*UmeSignal_SetConfigFn_t)(Ume_SignalHandle_t signal, const UmeSignal_Config_t** config);
typedef Ume_ErrorHandle_t (*UmeSignal_TriggerFn_t)(Ume_SignalHandle_t signal);
typedef Ume_ErrorHandle_t (*UmeSignal_FreeFn_t)(Ume_SignalHandle_t signal);

/* Turns an error handle into message text. */
typedef Ume_ErrorHandle_t (*UmeError_GetMessageFn_t)(Ume_ErrorHandle_t errorHandle, const char** errorMessage);
/* Same signature as GetMessage; this type fills the two reserved slots. */
typedef Ume_ErrorHandle_t (*UmeError_ReservedFn_t)(Ume_ErrorHandle_t errorHandle, const char** errorMessage);

/* Shared by the prepare and release slots; unlike config lists, this array comes with an explicit
   count. */
typedef Ume_ErrorHandle_t (*UmeGraph_DescriptorsFn_t)(Ume_GraphHandle_t graph,
                                                      const UmeGraph_Descriptor_t** descriptors, uint32_t count);
/* properties is a list of key-and-pointer records. */
typedef Ume_ErrorHandle_t (*UmeGraph_GetPropertyFn_t)(Ume_GraphHandle_t graph, const UmeGraph_Property_t** properties);

/* Position matters, not name: each slot's index is its offset in pointer-sized steps. The checks
   below pin the 54-slot total and the offsets of slots 48 and 53. */
typedef struct {
  UmeProperty_HasCapabilityFn_t propertyHasCapability;                 /* 0 */
  UmeBackend_CreateFn_t backendCreate;                                 /* 1 */
  UmeBackend_SetConfigFn_t backendSetConfig;                           /* 2 */
  UmeBackend_GetApiVersionFn_t backendGetApiVersion;                   /* 3 */
  UmeBackend_GetBuildIdFn_t backendGetBuildId;                         /* 4 */
  UmeBackend_RegisterOpPackageFn_t backendRegisterOpPackage;           /* 5 */
  UmeBackend_GetSupportedOperationsFn_t backendGetSupportedOperations; /* 6 */
  UmeBackend_ValidateOpConfigFn_t backendValidateOpConfig;             /* 7 */
  UmeBackend_FreeFn_t backendFree;                                     /* 8 */
  UmeContext_CreateFn_t contextCreate;                                 /* 9 */
  UmeContext_SetConfigFn_t contextSetConfig;                           /* 10 */
  UmeContext_GetBinarySizeFn_t contextGetBinarySize;                   /* 11 */
  UmeContext_GetBinaryFn_t contextGetBinary;                           /* 12 */
  UmeContext_CreateFromBinaryFn_t contextCreateFromBinary;             /* 13 */
  UmeContext_FreeFn_t contextFree;                                     /* 14 */
  UmeGraph_CreateFn_t graphCreate;                                     /* 15 */
  UmeGraph_CreateSubgraphFn_t graphCreateSubgraph;                     /* 16 */
  UmeGraph_SetConfigFn_t graphSetConfig;                               /* 17 */
  UmeGraph_AddNodeFn_t graphAddNode;                                   /* 18 */
  UmeGraph_FinalizeFn_t graphFinalize;                                 /* 19 */
  UmeGraph_RetrieveFn_t graphRetrieve;                                 /* 20 */
  /* Slot 21 executes synchronously; slot 22 takes the same work plus a completion callback. */
  UmeGraph_ExecuteFn_t graphExecute;                                   /* 21 */
  UmeGraph_ExecuteAsyncFn_t graphExecuteAsync;                         /* 22 */
  UmeTensor_CreateContextTensorFn_t tensorCreateContextTensor;         /* 23 */
  UmeTensor_CreateGraphTensorFn_t tensorCreateGraphTensor;             /* 24 */
  UmeLog_CreateFn_t logCreate;                                         /* 25 */
  UmeLog_SetLevelFn_t logSetLevel;                                     /* 26 */
  UmeLog_FreeFn_t logFree;                                             /* 27 */
  UmeProfile_CreateFn_t profileCreate;                                 /* 28 */
  UmeProfile_SetConfigFn_t profileSetConfig;                           /* 29 */
  UmeProfile_GetEventsFn_t profileGetEvents;                           /* 30 */
  UmeProfile_GetSubEventsFn_t profileGetSubEvents;                     /* 31 */
  UmeProfile_GetEventDataFn_t profileGetEventData;                     /* 32 */
  UmeProfile_GetExtendedEventDataFn_t profileGetExtendedEventData;     /* 33 */
  UmeProfile_FreeFn_t profileFree;                                     /* 34 */
  UmeMem_RegisterFn_t memRegister;                                     /* 35 */
  UmeMem_DeRegisterFn_t memDeregister;                                 /* 36 */
  UmeDevice_GetPlatformInfoFn_t deviceGetPlatformInfo;                 /* 37 */
  UmeDevice_FreePlatformInfoFn_t deviceFreePlatformInfo;               /* 38 */
  UmeDevice_GetInfrastructureFn_t deviceGetInfrastructure;             /* 39 */
  UmeDevice_CreateFn_t deviceCreate;                                   /* 40 */
  UmeDevice_SetConfigFn_t deviceSetConfig;                             /* 41 */
  UmeDevice_GetInfoFn_t deviceGetInfo;                                 /* 42 */
  UmeDevice_FreeFn_t deviceFree;                                       /* 43 */
  UmeSignal_CreateFn_t signalCreate;                                   /* 44 */
  UmeSignal_SetConfigFn_t signalSetConfig;                             /* 45 */
  UmeSignal_TriggerFn_t signalTrigger;                                 /* 46 */
  UmeSignal_FreeFn_t signalFree;                                       /* 47 */
  UmeError_GetMessageFn_t errorGetMessage;                             /* 48 */
  /* The reserved slots hold their positions so that slots 51 to 53 keep their offsets. */
  UmeError_ReservedFn_t errorReserved1;                                /* 49 */
  UmeError_ReservedFn_t errorReserved2;                                /* 50 */
  /* Two slots of one type that differ only by position. */
  UmeGraph_DescriptorsFn_t graphPrepareDescriptors;                    /* 51 */
  UmeGraph_DescriptorsFn_t graphReleaseDescriptors;                    /* 52 */
  UmeGraph_GetPropertyFn_t graphGetProperty;                           /* 53 */
} UmeInterface_ImplementationV2_12_t;

/* UmeInterface_t names its table member through these macros, so the table is reached as v2_12. */
#define UME_INTERFACE_VER_TYPE UmeInterface_ImplementationV2_12_t
#define UME_INTERFACE_VER_NAME v2_12

/* Used by the size check below, so it has to match the number of members in the table. */
#define UME_INTERFACE_NUM_SLOTS 54

/* backendId is padded to 8 before providerName, and apiVersion's 24 bytes at offset 16 put the
   table at 40, as checked below. */
typedef struct {
  uint32_t backendId;
  const char* providerName;
  Ume_ApiVersion_t apiVersion;
  /* A single-member anonymous union, so the table is reached directly as the v2_12 member of the
     record. */
  union {
    UME_INTERFACE_VER_TYPE UME_INTERFACE_VER_NAME;
  };
} UmeInterface_t;

/* Changing the number or width of the table's members changes the total and stops compilation. */
UME_STATIC_ASSERT(sizeof(UME_INTERFACE_VER_TYPE) == UME_INTERFACE_NUM_SLOTS * sizeof(void*), "interface table");
UME_STATIC_ASSERT(offsetof(UME_INTERFACE_VER_TYPE, errorGetMessage) == 48 * sizeof(void*), "slot 48");
UME_STATIC_ASSERT(offsetof(UME_INTERFACE_VER_TYPE, graphGetProperty) == 53 * sizeof(void*), "slot 53");
/* These offsets assume 8-byte pointers and the 24-byte version record. */
UME_STATIC_ASSERT(offsetof(UmeInterface_t, providerName) == 8, "UmeInterface_t providerName");
UME_STATIC_ASSERT(offsetof(UmeInterface_t, apiVersion) == 16, "UmeInterface_t apiVersion");
UME_STATIC_ASSERT(offsetof(UmeInterface_t, UME_INTERFACE_VER_NAME) == 40, "UmeInterface_t table");

/* Exported by every backend library. */
typedef Ume_ErrorHandle_t (*UmeInterface_GetProvidersFn_t)(const UmeInterface_t*** providerList,
                                                           uint32_t* numProviders);
/* For programs linked against one backend, such as the saver's replay
 * programs. */
Ume_ErrorHandle_t UmeInterface_getProviders(const UmeInterface_t*** providerList, uint32_t* numProviders);

#ifdef __cplusplus
}
#endif

#endif
