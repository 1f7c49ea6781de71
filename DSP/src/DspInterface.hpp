// The DSP backend's provider record: backend id 5, "DSP_ORU_NEXO", core API
// 2.12.0, backend API 5.0.1, and its 54-slot table.
#pragma once

#include "api/UmeInterface.h"

namespace ume::dsp {

constexpr uint32_t kDspBackendId = 5;
constexpr const char* kDspProviderName = "DSP_ORU_NEXO";
constexpr Ume_Version_t kDspCoreApiVersion = {2, 12, 0};
constexpr Ume_Version_t kDspBackendApiVersion = {5, 0, 1};

// The table with every slot filled, each run at the entry boundary.
UME_INTERFACE_VER_TYPE makeDspInterfaceTable();

// Registers the provider record with the table, unless one of the entries
// an application cannot do without is missing (then it logs and returns
// false, and the library offers no provider).
bool registerDspInterface(const UME_INTERFACE_VER_TYPE& table);

}  // namespace ume::dsp
