// The context slots of the interface table (create, set config, free), the
// parser of the context config list they share, and the context config
// record (tag 3) contextSetConfig sends.
#pragma once

#include <cstdint>
#include <vector>

#include "DSP/src/DspContext.hpp"
#include "api/UmeCommon.h"
#include "api/UmeConfig.h"

namespace ume::dsp {

// Kinds of ContextConfigEntry.
enum : uint32_t {
  kContextEntryValuePair = 1,
  kContextEntryEncoding = 2,
  kContextEntryPriority = 3,
};

// 0, 1000 (an unsupported option; the walk goes on) or 5000 (a null custom
// pointer ends it).
uint32_t parseContextCustomConfig(const UmeContext_Config_t** config, Ume_ErrorReportingConfig_t& errorConfig,
                                  std::vector<ContextConfigEntry>& entries);

// The record entries a context's configuration becomes: priority {3},
// option-value pair {2}; encodings are not sent.
std::vector<GraphConfigEntry> contextConfigRecordEntries(const std::vector<ContextConfigEntry>& entries);

// 16 + 16 x count bytes, or 0 when that does not fit a u32.
uint32_t contextConfigRecordSize(uint64_t count);
void writeContextConfigRecord(void* record, uint32_t size, uint32_t contextId,
                              const std::vector<GraphConfigEntry>& entries);

namespace api {

Ume_ErrorHandle_t contextCreate(Ume_BackendHandle_t backend, Ume_DeviceHandle_t device,
                                const UmeContext_Config_t** config, Ume_ContextHandle_t* context);
Ume_ErrorHandle_t contextSetConfig(Ume_ContextHandle_t context, const UmeContext_Config_t** config);
Ume_ErrorHandle_t contextFree(Ume_ContextHandle_t context, Ume_ProfileHandle_t profile);

}  // namespace api

}  // namespace ume::dsp
