// The CPU backend's API entry points: what its interface table holds.
#pragma once

#include "api/UmeInterface.h"

namespace ume::cpu::api {

// Backend, context and log groups.
Ume_ErrorHandle_t propertyHasCapability(UmeProperty_Key_t key);
// Refused with UME_COMMON_ERROR_PLATFORM_NOT_SUPPORTED on an unsupported platform, then with
// UME_BACKEND_ERROR_INVALID_HANDLE for a null out-pointer. The backend takes no configuration, so
// a config list whose first entry is non-null fails initialization with
// UME_BACKEND_ERROR_NOT_SUPPORTED.
Ume_ErrorHandle_t backendCreate(Ume_LogHandle_t logHandle, const UmeBackend_Config_t** config,
                                Ume_BackendHandle_t* backend);
// Only config[0] is read. A null list or a null first entry succeeds without any handle lookup.
// The custom, error-reporting and platform options give UME_BACKEND_ERROR_NOT_SUPPORTED, and any
// other option gives UME_BACKEND_ERROR_INVALID_CONFIG.
Ume_ErrorHandle_t backendSetConfig(Ume_BackendHandle_t backend, const UmeBackend_Config_t** config);
Ume_ErrorHandle_t backendGetApiVersion(Ume_ApiVersion_t* apiVersion);
// The string is static, so the pointer stays valid after the call and the caller must not free it.
Ume_ErrorHandle_t backendGetBuildId(const char** buildId);
// The target argument is never read. An unregistered nonzero handle reports
// UME_COMMON_ERROR_MEM_ALLOC here, as it does for validate and free.
Ume_ErrorHandle_t backendRegisterOpPackage(Ume_BackendHandle_t backend, const char* libraryPath,
                                           const char* providerSymbol, const char* target);
// The array and the name strings it points to belong to the backend and are rebuilt on every call,
// so a later call leaves pointers from an earlier one dangling.
Ume_ErrorHandle_t backendGetSupportedOperations(Ume_BackendHandle_t backend, uint32_t* numOperations,
                                                const UmeBackend_OperationName_t** operations);
// Ops of the built-in package are checked by the backend itself. Any other package must be
// registered and must provide validateOpConfig; otherwise the result is
// UME_BACKEND_ERROR_OP_PACKAGE_NOT_FOUND.
Ume_ErrorHandle_t backendValidateOpConfig(Ume_BackendHandle_t backend, Ume_OpConfig_t opConfig);
Ume_ErrorHandle_t backendFree(Ume_BackendHandle_t backend);
// The device handle is ignored. The config pointer is stored as given, not copied, so the caller's
// array must outlive the context.
Ume_ErrorHandle_t contextCreate(Ume_BackendHandle_t backend, Ume_DeviceHandle_t device,
                                const UmeContext_Config_t** config, Ume_ContextHandle_t* context);
// Context binaries are unsupported: this entry and the next two return
// UME_COMMON_ERROR_NOT_SUPPORTED without reading their arguments.
Ume_ErrorHandle_t contextGetBinarySize(Ume_ContextHandle_t context, Ume_ContextBinarySize_t* size);
Ume_ErrorHandle_t contextGetBinary(Ume_ContextHandle_t context, void* buffer, Ume_ContextBinarySize_t bufferSize,
                                   Ume_ContextBinarySize_t* writtenSize);
Ume_ErrorHandle_t contextCreateFromBinary(Ume_BackendHandle_t backend, Ume_DeviceHandle_t device,
                                          const UmeContext_Config_t** config, const void* binary,
                                          Ume_ContextBinarySize_t binarySize, Ume_ContextHandle_t* context,
                                          Ume_ProfileHandle_t profile);
// The profile is handled before the context is looked up, so a failing profile returns before the
// context is touched.
Ume_ErrorHandle_t contextFree(Ume_ContextHandle_t context, Ume_ProfileHandle_t profile);
// A null out-pointer gives UME_LOG_ERROR_INVALID_ARGUMENT before any logger is created.
Ume_ErrorHandle_t logCreate(UmeLog_Callback_t callback, UmeLog_Level_t maxLogLevel, Ume_LogHandle_t* logger);
// An unknown handle gives UME_LOG_ERROR_INVALID_HANDLE, and a level that setMaxLevel rejects gives
// UME_LOG_ERROR_INVALID_ARGUMENT.
Ume_ErrorHandle_t logSetLevel(Ume_LogHandle_t logger, UmeLog_Level_t maxLogLevel);
// Only the registry entry is removed; a backend created with this handle still keeps the number.
Ume_ErrorHandle_t logFree(Ume_LogHandle_t logger);

// Graph and tensor groups.
Ume_ErrorHandle_t graphCreate(Ume_ContextHandle_t context, const char* graphName, const UmeGraph_Config_t** config,
                              Ume_GraphHandle_t* graph);
Ume_ErrorHandle_t graphSetConfig(Ume_GraphHandle_t graph, const UmeGraph_Config_t** config);
Ume_ErrorHandle_t graphAddNode(Ume_GraphHandle_t graph, Ume_OpConfig_t opConfig);
Ume_ErrorHandle_t graphFinalize(Ume_GraphHandle_t graph, Ume_ProfileHandle_t profile, Ume_SignalHandle_t signal);
Ume_ErrorHandle_t graphRetrieve(Ume_ContextHandle_t context, const char* graphName, Ume_GraphHandle_t* graph);
Ume_ErrorHandle_t graphExecute(Ume_GraphHandle_t graph, const Ume_Tensor_t* inputs, uint32_t numInputs,
                               Ume_Tensor_t* outputs, uint32_t numOutputs, Ume_ProfileHandle_t profile,
                               Ume_SignalHandle_t signal);
Ume_ErrorHandle_t graphExecuteAsync(Ume_GraphHandle_t graph, const Ume_Tensor_t* inputs, uint32_t numInputs,
                                    Ume_Tensor_t* outputs, uint32_t numOutputs, Ume_ProfileHandle_t profile,
                                    Ume_SignalHandle_t signal, UmeGraph_NotifyFn_t notifyFn, void* notifyParam);
Ume_ErrorHandle_t tensorCreateContextTensor(Ume_ContextHandle_t context, Ume_Tensor_t* tensor);
Ume_ErrorHandle_t tensorCreateGraphTensor(Ume_GraphHandle_t graph, Ume_Tensor_t* tensor);
Ume_ErrorHandle_t graphDescriptors(Ume_GraphHandle_t graph, const UmeGraph_Descriptor_t** descriptors, uint32_t count);
Ume_ErrorHandle_t graphGetProperty(Ume_GraphHandle_t graph, const UmeGraph_Property_t** properties);

// Profile group.
Ume_ErrorHandle_t profileCreate(Ume_BackendHandle_t backend, UmeProfile_Level_t level, Ume_ProfileHandle_t* profile);
Ume_ErrorHandle_t profileSetConfig(Ume_ProfileHandle_t profile, const UmeProfile_Config_t** config);
Ume_ErrorHandle_t profileGetEvents(Ume_ProfileHandle_t profile, const UmeProfile_EventId_t** eventIds,
                                   uint32_t* numEvents);
Ume_ErrorHandle_t profileGetSubEvents(UmeProfile_EventId_t eventId, const UmeProfile_EventId_t** subEventIds,
                                      uint32_t* numSubEvents);
Ume_ErrorHandle_t profileGetEventData(UmeProfile_EventId_t eventId, UmeProfile_EventData_t* eventData);
Ume_ErrorHandle_t profileGetExtendedEventData(UmeProfile_EventId_t eventId,
                                              UmeProfile_ExtendedEventData_t* extendedEventData);
Ume_ErrorHandle_t profileFree(Ume_ProfileHandle_t profile);

}  // namespace ume::cpu::api
