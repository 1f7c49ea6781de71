// The recorders: each turns one API call into one block of the replay
// program and appends it to the model file only when every step succeeded.
// Their status is the entry's result.
#pragma once

#include <cstdint>
#include <string>

#include "Tools/Saver/Saver.hpp"
#include "api/UmeInterface.h"

namespace ume::saver {

// Recorder statuses beyond the API's own codes.
enum : Ume_ErrorHandle_t {
  // Recorded, but the out-values of the call cannot be produced.
  kRecordedWithoutOutputs = 4950,
  // Each write-failure status is the top of its family's thousand-wide range. So 4999 shares the
  // 4000s with the backend's invalid-handle code 4011, and kRecordedWithoutOutputs at 4950 falls
  // in that same range.
  kBackendWriteFailed = 4999,
  kContextWriteFailed = 5999,
  kGraphConfigWriteFailed = 6999,
  kProfileWriteFailed = 12999,
  // 14999 sits with the device family's invalid-handle code 14000; the context, graph config and
  // profile codes follow the same last-of-range rule.
  kDeviceWriteFailed = 14999,
};

// Backend calls.
Ume_ErrorHandle_t recordPropertyHasCapability(Saver& saver, UmeProperty_Key_t key);
// The backend handle comes back through the pointer. Afterwards, resolveBackend accepts only
// handles present in Saver::backendNames and answers 4011 for any other nonzero handle.
Ume_ErrorHandle_t recordBackendCreate(Saver& saver, const UmeBackend_Config_t** config, Ume_BackendHandle_t* backend);
Ume_ErrorHandle_t recordBackendSetConfig(Saver& saver, Ume_BackendHandle_t backend, const UmeBackend_Config_t** config);
Ume_ErrorHandle_t recordBackendRegisterOpPackage(Saver& saver, Ume_BackendHandle_t backend, const char* libraryPath,
                                                 const char* providerSymbol, const char* target);
Ume_ErrorHandle_t recordBackendGetSupportedOperations(Saver& saver, Ume_BackendHandle_t backend,
                                                      uint32_t* numOperations,
                                                      const UmeBackend_OperationName_t** operations);
// The op config arrives by reference, so, unlike the config-list recorders, it cannot be null.
Ume_ErrorHandle_t recordBackendValidateOpConfig(Saver& saver, Ume_BackendHandle_t backend,
                                                const Ume_OpConfig_t& opConfig);
Ume_ErrorHandle_t recordBackendFree(Saver& saver, Ume_BackendHandle_t backend);

// Context calls.
Ume_ErrorHandle_t recordContextCreate(Saver& saver, SaverContext& context, Ume_BackendHandle_t backend,
                                      Ume_DeviceHandle_t device, const UmeContext_Config_t** config);
// Context recorders take the SaverContext itself, so the handle must already be resolved to a
// recorded context, as Saver::freeContext does before recordContextFree.
Ume_ErrorHandle_t recordContextSetConfig(Saver& saver, SaverContext& context, const UmeContext_Config_t** config);
Ume_ErrorHandle_t recordContextGetBinarySize(Saver& saver, SaverContext& context, Ume_ContextBinarySize_t* size);
Ume_ErrorHandle_t recordContextGetBinary(Saver& saver, SaverContext& context, void* buffer,
                                         Ume_ContextBinarySize_t bufferSize, Ume_ContextBinarySize_t* written);
Ume_ErrorHandle_t recordContextCreateFromBinary(Saver& saver, SaverContext& context, Ume_BackendHandle_t backend,
                                                Ume_DeviceHandle_t device, const UmeContext_Config_t** config,
                                                const void* binary, Ume_ContextBinarySize_t binarySize,
                                                Ume_ProfileHandle_t profile);
// Saver::freeContext returns this status unless erasing the context afterwards fails. The context
// and every graph mapped to it are dropped whatever this returns, so a failed record does not keep
// the handle alive.
Ume_ErrorHandle_t recordContextFree(Saver& saver, SaverContext& context, Ume_ProfileHandle_t profile);

// Graph and tensor calls.
Ume_ErrorHandle_t recordGraphCreate(Saver& saver, SaverGraph& graph, const UmeGraph_Config_t** config,
                                    const std::string& contextVariable);
// The parent is passed as the name of its variable, not as a recorded object.
Ume_ErrorHandle_t recordGraphCreateSubgraph(Saver& saver, SaverGraph& subgraph, const std::string& parentVariable);
Ume_ErrorHandle_t recordGraphRetrieve(Saver& saver, SaverContext& context, SaverGraph& graph, const char* graphName,
                                      bool handleDeclared);
Ume_ErrorHandle_t recordGraphSetConfig(Saver& saver, SaverGraph& graph, const UmeGraph_Config_t** config);
Ume_ErrorHandle_t recordGraphAddNode(Saver& saver, SaverGraph& graph, const Ume_OpConfig_t& opConfig);
Ume_ErrorHandle_t recordGraphFinalize(Saver& saver, SaverGraph& graph, Ume_ProfileHandle_t profile,
                                      Ume_SignalHandle_t signal);
Ume_ErrorHandle_t recordGraphExecute(Saver& saver, SaverGraph& graph, const Ume_Tensor_t* inputs, uint32_t numInputs,
                                     Ume_Tensor_t* outputs, uint32_t numOutputs, Ume_ProfileHandle_t profile,
                                     Ume_SignalHandle_t signal);
// kind: 0 context tensor, 1 graph tensor.
enum class TensorOwnerKind : uint32_t { Context = 0, Graph = 1 };
// TensorOwnerKind's values are fixed explicitly at 0 and 1, matching the kind numbering given
// above it.
Ume_ErrorHandle_t recordTensorCreate(Saver& saver, const Ume_Tensor_t& tensor, TensorOwnerKind kind,
                                     const std::string& ownerVariable, const std::string& tensorVariable);

// Profile calls.
Ume_ErrorHandle_t recordProfileCreate(Saver& saver, SaverProfile& profile, Ume_BackendHandle_t backend,
                                      UmeProfile_Level_t level);
Ume_ErrorHandle_t recordProfileSetConfig(Saver& saver, SaverProfile& profile, const UmeProfile_Config_t** config);
Ume_ErrorHandle_t recordProfileGetEvents(Saver& saver, SaverProfile& profile, const UmeProfile_EventId_t** events,
                                         uint32_t* numEvents);
// The sub-event, event-data and extended-data recorders take a bare event id and no SaverProfile.
Ume_ErrorHandle_t recordProfileGetSubEvents(Saver& saver, UmeProfile_EventId_t eventId,
                                            const UmeProfile_EventId_t** subEvents, uint32_t* numSubEvents);
Ume_ErrorHandle_t recordProfileGetEventData(Saver& saver, UmeProfile_EventId_t eventId,
                                            UmeProfile_EventData_t* eventData);
Ume_ErrorHandle_t recordProfileGetExtendedEventData(Saver& saver, UmeProfile_EventId_t eventId,
                                                    UmeProfile_ExtendedEventData_t* eventData);
// Saver::freeProfile calls this with the profile it looked up and returns its status. It then
// erases the profile whether or not the record succeeded; only a failed erase replaces the status
// with UME_COMMON_ERROR_MEM_ALLOC.
Ume_ErrorHandle_t recordProfileFree(Saver& saver, SaverProfile& profile);

// Device calls.
Ume_ErrorHandle_t recordDeviceGetPlatformInfo(Saver& saver, const UmeDevice_PlatformInfo_t** platformInfo);
// Unlike the platform-info recorders, infrastructure is passed as a single const pointer, not as a
// pointer to a list.
Ume_ErrorHandle_t recordDeviceGetInfrastructure(Saver& saver, const UmeDevice_Infrastructure_t* infrastructure);
Ume_ErrorHandle_t recordDeviceCreate(Saver& saver, SaverDevice& device, const UmeDevice_Config_t** config);
Ume_ErrorHandle_t recordDeviceSetConfig(Saver& saver, SaverDevice& device, const UmeDevice_Config_t** config);
Ume_ErrorHandle_t recordDeviceGetInfo(Saver& saver, SaverDevice& device, const UmeDevice_PlatformInfo_t** platformInfo);
Ume_ErrorHandle_t recordDeviceFree(Saver& saver, SaverDevice& device);

}  // namespace ume::saver
