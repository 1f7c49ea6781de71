#include "DSP/src/ContextEntries.hpp"

#include <chrono>
#include <memory>
#include <new>
#include <optional>

#include "DSP/src/ApiErrorGuard.hpp"
#include "DSP/src/BackendLifecycle.hpp"
#include "DSP/src/CountedLock.hpp"
#include "DSP/src/DspBackend.hpp"
#include "DSP/src/DspContextConfig.h"
#include "DSP/src/DspLog.hpp"
#include "DSP/src/DspPlatform.hpp"
#include "DSP/src/DspProfile.hpp"
#include "DSP/src/ErrorManager.hpp"
#include "DSP/src/ErrorState.hpp"
#include "DSP/src/FlatData.hpp"
#include "DSP/src/GraphHandles.hpp"
#include "DSP/src/ProfileRecords.hpp"
#include "DSP/src/RecordTransport.hpp"
#include "DSP/src/RpcBuffer.hpp"
#include "DSP/src/StubTransport.hpp"
#include "api/UmeError.h"
#include "common/RecordFields.hpp"

namespace ume::dsp {

namespace {

constexpr uint32_t kContextConfigHeaderBytes = 16;
constexpr uint32_t kGraphConfigEntryBytes = 16;

Ume_ErrorHandle_t logExit(const char* function, Ume_ErrorHandle_t code) {
  UME_DSP_LOGI("%s exits with %u\n", function, static_cast<unsigned>(code));
  return code;
}

// Creates the context's bucket; 10002 (no reporting asked for) is not a
// failure.
bool createContextBucket(uint64_t context, const Ume_ErrorReportingConfig_t& errorConfig) {
  const std::shared_ptr<ErrorManager> manager = sharedErrorManager();
  if (!manager) return false;
  const uint32_t code = manager->createBucket(context, errorConfig);
  return code == 0 || code == kErrorReportingNotRequested;
}

// Sends the context's configuration record from RPC shared memory: 0, 1002,
// or the transport outcome mapped as the graph entries report it.
Ume_ErrorHandle_t sendContextConfig(const DspContext& context, const std::vector<GraphConfigEntry>& entries) {
  const uint32_t size = contextConfigRecordSize(entries.size());
  if (size == 0) {
    UME_DSP_LOGE("exits with %u, invalid config options size\n", static_cast<unsigned>(UME_COMMON_ERROR_MEM_ALLOC));
    return UME_COMMON_ERROR_MEM_ALLOC;
  }
  const RefusedLocks refusals;
  RpcBuffer record(size);
  // Refused from a log callback of a stub call on RPC memory: not a lack of
  // memory.
  if (!record && refusals.any()) return UME_COMMON_ERROR_OPERATION_NOT_PERMITTED;
  if (!record) {
    UME_DSP_LOGE("exits with %u, Flat memory allocation error\n", static_cast<unsigned>(UME_COMMON_ERROR_MEM_ALLOC));
    return UME_COMMON_ERROR_MEM_ALLOC;
  }
  writeContextConfigRecord(record.data(), size, context.getContextId(), entries);
  Ume_ErrorHandle_t result = UME_SUCCESS;
  const std::shared_ptr<RecordTransport> transport = currentRecordTransport();
  if (!transport) {
    // A table code rather than a bare status, so errorGetMessage can name it.
    UME_DSP_LOGE("Fail to get Dsp Transport Instance\n");
    result = UME_COMMON_ERROR_NOT_SUPPORTED;
  } else {
    uint32_t skelStatus = kSkelStatusPreset;
    const uint32_t sent = transport->run(record.data(), size, nullptr, 0, nullptr, 0, &skelStatus, nullptr);
    if (sent == kTransportCrashed) {
      UME_DSP_LOGE("ZDSP crashed\n");
      result = UME_COMMON_ERROR_SYSTEM_COMMUNICATION;
    } else if (sent == kTransportReset) {
      UME_DSP_LOGE("CONN Reset\n");
      result = UME_COMMON_ERROR_SYSTEM_COMMUNICATION;
    } else if (sent != kTransportOk || skelStatus != 0) {
      UME_DSP_LOGE("Error from rpc for setConfig in context %d\n", static_cast<int>(context.getContextId()));
      result = UME_COMMON_ERROR_NOT_SUPPORTED;
    }
  }
  return result;
}

}  // namespace

uint32_t parseContextCustomConfig(const UmeContext_Config_t** config, Ume_ErrorReportingConfig_t& errorConfig,
                                  std::vector<ContextConfigEntry>& entries) {
  errorConfig = Ume_ErrorReportingConfig_t{};
  uint32_t result = UME_SUCCESS;
  for (const UmeContext_Config_t* const* entry = config; entry != nullptr && *entry != nullptr; ++entry) {
    const UmeContext_Config_t& item = **entry;
    const uint32_t option = fieldWord(item.option);
    switch (option) {
      case UME_CONTEXT_CONFIG_OPTION_ERROR_REPORTING: errorConfig = item.errorConfig; break;
      case UME_CONTEXT_CONFIG_OPTION_PRIORITY:
        entries.push_back({kContextEntryPriority, fieldWord(item.priority), 0});
        break;
      case UME_CONTEXT_CONFIG_OPTION_CUSTOM: {
        const auto* custom = static_cast<const UmeDspContext_CustomConfig_t*>(item.customConfig);
        if (custom == nullptr) {
          UME_DSP_LOGE("exits with %u, invalid custom config\n",
                       static_cast<unsigned>(UME_CONTEXT_ERROR_INVALID_ARGUMENT));
          return UME_CONTEXT_ERROR_INVALID_ARGUMENT;
        }
        if (custom->option == UME_DSP_CONTEXT_CUSTOM_OPTION_VALUE_PAIR) {
          entries.push_back({kContextEntryValuePair, custom->value, custom->secondValue});
        } else if (custom->option == UME_DSP_CONTEXT_CUSTOM_OPTION_ENCODING) {
          entries.push_back({kContextEntryEncoding, custom->value, 0});
        } else {
          UME_DSP_LOGE("Unknown Ume Context custom config option type: %lu\n",
                       static_cast<unsigned long>(custom->option));
          result = UME_COMMON_ERROR_NOT_SUPPORTED;
        }
        break;
      }
      default:
        UME_DSP_LOGI("Unsupported Ume Context config option type: %lu\n", static_cast<unsigned long>(option));
        result = UME_COMMON_ERROR_NOT_SUPPORTED;
        break;
    }
  }
  return result;
}

std::vector<GraphConfigEntry> contextConfigRecordEntries(const std::vector<ContextConfigEntry>& entries) {
  std::vector<GraphConfigEntry> out;
  for (const ContextConfigEntry& entry : entries) {
    if (entry.kind == kContextEntryPriority) out.push_back({kGraphConfigPriority, entry.value, 0});
    if (entry.kind == kContextEntryValuePair) out.push_back({kGraphConfigValuePair, entry.value, entry.secondValue});
  }
  return out;
}

uint32_t contextConfigRecordSize(uint64_t count) {
  const uint64_t size = kContextConfigHeaderBytes + kGraphConfigEntryBytes * count;
  return size > UINT32_MAX ? 0 : static_cast<uint32_t>(size);
}

void writeContextConfigRecord(void* record, uint32_t size, uint32_t contextId,
                              const std::vector<GraphConfigEntry>& entries) {
  FlatWriter writer(record, size);
  writer.header(FlatDataTag::ContextConfig);
  writer.u32(8, contextId);
  writer.u32(12, static_cast<uint32_t>(entries.size()));
  uint32_t offset = kContextConfigHeaderBytes;
  for (const GraphConfigEntry& entry : entries) {
    writer.u32(offset, entry.kind);
    writer.u32(offset + 8, entry.value);
    writer.u32(offset + 12, entry.secondValue);
    offset += kGraphConfigEntryBytes;
  }
}

namespace api {

Ume_ErrorHandle_t contextCreate(Ume_BackendHandle_t backendHandle, Ume_DeviceHandle_t,
                                const UmeContext_Config_t** config, Ume_ContextHandle_t* context) {
  const CountedApiCall counted(backendHandle);
  if (counted.refused()) return recordApiError(UME_COMMON_ERROR_OPERATION_NOT_PERMITTED);
  const std::shared_ptr<DspBackend> backend = lookupDspBackend(backendHandle);
  if (!backend) return recordApiError(UME_CONTEXT_ERROR_INVALID_HANDLE);
  if (context == nullptr) {
    UME_DSP_LOGE("exits with %u, context handle is NULL\n", static_cast<unsigned>(UME_CONTEXT_ERROR_INVALID_ARGUMENT));
    return recordApiError(UME_CONTEXT_ERROR_INVALID_ARGUMENT);
  }
  Ume_ErrorReportingConfig_t errorConfig{};
  std::vector<ContextConfigEntry> entries;
  if (const uint32_t parsed = parseContextCustomConfig(config, errorConfig, entries)) {
    UME_DSP_LOGE("failed to parse config\n");
    return recordApiError(parsed);
  }
  std::shared_ptr<DspContext> object(new (std::nothrow) DspContext(std::move(entries)));
  if (!object) {
    UME_DSP_LOGE("fail to allocate memory\n");
    return recordApiError(logExit("UmeContext_create", UME_COMMON_ERROR_MEM_ALLOC));
  }
  Ume_ErrorHandle_t code = UME_SUCCESS;
  {
    // The id is taken before the handle is handed out, so no other entry
    // ever sees the context without its id.
    const CountedLock lock(backendInitMutex());
    // Called back from a line logged under it, on this thread or another.
    if (lock.refused()) {
      UME_DSP_LOGE("A context cannot be created from a log callback while a backend is busy\n");
      return recordApiError(UME_COMMON_ERROR_OPERATION_NOT_PERMITTED);
    }
    // A backend freed since it was looked up has released its contexts
    // already: one made now would outlive it. Its free erases it from the
    // registry under this mutex.
    if (!findBackend(backendHandle)) {
      UME_DSP_LOGE("exits with %u, backend freed while the context was created\n",
                   static_cast<unsigned>(UME_CONTEXT_ERROR_INVALID_HANDLE));
      return recordApiError(UME_CONTEXT_ERROR_INVALID_HANDLE);
    }
    object->assignContextId();
    const uint64_t handle = registerDspContext(object);
    try {
      addBackendContext(*backend, handle);
    } catch (...) {
      // A context its backend does not list would outlive the backend's free.
      unregisterDspContext(handle);
      throw;
    }
    *context = handle;
    if (!createContextBucket(handle, errorConfig)) {
      UME_DSP_LOGE("exits with %u, failed to create bucket to errors for context \n",
                   static_cast<unsigned>(UME_COMMON_ERROR_MEM_ALLOC));
      code = UME_COMMON_ERROR_MEM_ALLOC;
    }
  }
  return recordApiError(logExit("UmeContext_create", code));
}

Ume_ErrorHandle_t contextSetConfig(Ume_ContextHandle_t handle, const UmeContext_Config_t** config) {
  Ume_ErrorReportingConfig_t errorConfig{};
  std::vector<ContextConfigEntry> entries;
  if (const uint32_t parsed = parseContextCustomConfig(config, errorConfig, entries)) return recordApiError(parsed);
  const std::shared_ptr<DspContext> context = handle != 0 ? lookupDspContext(handle) : nullptr;
  if (!context) return recordApiError(UME_CONTEXT_ERROR_INVALID_HANDLE);
  const std::vector<GraphConfigEntry> recordEntries = contextConfigRecordEntries(entries);
  // The record goes to the signal processor through RPC memory: decided
  // before anything changes.
  if (!recordEntries.empty() && callbackMustNotWaitForRpcMemory()) {
    UME_DSP_LOGE("A context cannot be configured from a log callback of a call on RPC memory\n");
    return recordApiError(UME_COMMON_ERROR_OPERATION_NOT_PERMITTED);
  }

  const std::shared_ptr<ErrorManager> manager = sharedErrorManager();
  const bool hasBucket = manager && manager->hasBucket(handle);
  if (fieldWord(errorConfig.reportingLevel) == 0 && hasBucket) {
    if (manager->removeBucket(handle) != 0) {
      UME_DSP_LOGE("exits with %u, failed to remove error bucket for context %u\n",
                   static_cast<unsigned>(UME_COMMON_ERROR_MEM_ALLOC), context->getContextId());
      return recordApiError(UME_COMMON_ERROR_MEM_ALLOC);
    }
  } else if (fieldWord(errorConfig.reportingLevel) == 1 && !hasBucket && !createContextBucket(handle, errorConfig)) {
    UME_DSP_LOGE("exits with %u, failed to create error bucket for context %u\n",
                 static_cast<unsigned>(UME_COMMON_ERROR_MEM_ALLOC), context->getContextId());
    return recordApiError(UME_COMMON_ERROR_MEM_ALLOC);
  }
  if (entries.empty()) return recordApiError(UME_SUCCESS);
  std::vector<ContextConfigEntry> previous = context->getCustomConfig();
  if (context->updateCustomConfig(std::move(entries)) == UME_COMMON_ERROR_OPERATION_NOT_PERMITTED) {
    UME_DSP_LOGE("A context cannot be configured from a log callback while it is busy\n");
    return recordApiError(UME_COMMON_ERROR_OPERATION_NOT_PERMITTED);
  }
  if (recordEntries.empty()) return recordApiError(UME_SUCCESS);
  const Ume_ErrorHandle_t sent = sendContextConfig(*context, recordEntries);
  if (sent == UME_COMMON_ERROR_OPERATION_NOT_PERMITTED) {
    // The memory turned busy since the check: the refused call changes
    // nothing, so the configuration it set goes back.
    context->restoreCustomConfig(std::move(previous));
    UME_DSP_LOGE("A context cannot be configured from a log callback of a call on RPC memory\n");
  }
  return recordApiError(sent);
}

Ume_ErrorHandle_t contextFree(Ume_ContextHandle_t handle, Ume_ProfileHandle_t profile) {
  const auto start = std::chrono::steady_clock::now();
  const std::shared_ptr<DspContext> context = handle != 0 ? lookupDspContext(handle) : nullptr;
  if (!context) return recordApiError(UME_CONTEXT_ERROR_INVALID_HANDLE);
  // Called back from the log callback of a line logged under one of the
  // backend's mutexes, which the release takes: it could only wait for
  // itself.
  if (holdsCountedLock()) {
    UME_DSP_LOGE("A context cannot be freed from the log callback of a line logged while the backend is busy\n");
    return recordApiError(UME_COMMON_ERROR_OPERATION_NOT_PERMITTED);
  }
  ProfileEventSink sink;
  ProfileEventSink* bound = nullptr;
  if (profile != 0) {
    // Only looked up here: a free refused below leaves its events as they are.
    if (getDspProfile(sink, profile) != 0) {
      UME_DSP_LOGE("Fail to set profile pointer\n");
      return recordApiError(UME_CONTEXT_ERROR_INVALID_ARGUMENT);
    }
    bound = &sink;
  }
  // Taken first: past this point the release allocates nothing.
  const std::vector<std::shared_ptr<DspBackend>> backends = backendsListingContexts();
  bool refused = false;
  {
    // Everything the release changes is held before the first graph goes,
    // in the order a backend's free takes it, so whether it may go on is
    // decided once and no run starts in between. Refused from the log
    // callback while a graph of it is busy, the context stays as it was.
    // Otherwise it goes even when its graphs could not be released
    // remotely. Only the context is held: other contexts and backends, and
    // their set-up, do not wait for its runs or its teardown. A backend's
    // free waits for this hold, so the platform stays up until it ends; the
    // context leaves its backend's list before it lets go.
    UME_DSP_LOGI("UmeContext_free holds context %llu for its release\n", static_cast<unsigned long long>(handle));
    TeardownHold hold;
    refused = context->holdForTeardown(hold) == DspContext::HoldResult::Refused;
    // The graphs' release asks for RPC memory, which a callback of a stub
    // call on it could not wait for: reserved last, and kept until every
    // graph is released.
    std::optional<RpcMemoryReservation> memory;
    if (!refused) {
      memory.emplace();
      refused = memory->refused();
    }
    if (!refused) {
      umeProfileReset(profile);
      context->deinitGraphs(hold, profile);
      unregisterDspContext(handle);
      unregisterContextGraphs(handle);
      // Nothing of the context outlives it: its bucket and its place in the
      // backend's list would otherwise stay until the backend goes.
      if (const std::shared_ptr<ErrorManager> manager = sharedErrorManager()) manager->removeBucket(handle);
      removeBackendContext(backends, handle);
    }
  }
  if (refused) {
    UME_DSP_LOGE("A context cannot be freed from a log callback while one of its graphs or the backend is busy\n");
    return recordApiError(UME_COMMON_ERROR_OPERATION_NOT_PERMITTED);
  }
  Ume_ErrorHandle_t code = UME_SUCCESS;
  if (bound != nullptr) {
    const auto micros =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();
    if (setProfileEventValue(bound, RECORD_DEINIT, kEventDeinitTime, static_cast<uint64_t>(micros), kUnitMicroseconds,
                             nullptr) != 0)
      code = UME_CONTEXT_ERROR_SET_PROFILE;
  }
  UME_DSP_LOGI("%s exits with %u, context\n", "UmeContext_free", static_cast<unsigned>(code));
  return recordApiError(code);
}

}  // namespace api

}  // namespace ume::dsp
