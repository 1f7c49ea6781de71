// A provider library for ume-cpu-run's tests: one provider whose table holds
// the entries the tool calls, minus the one named by UME_TEST_NULL_ENTRY
// ("record" hands out a null record instead). The entries succeed and
// create nothing.
#include <cstdlib>
#include <cstring>

#include "api/Ume.h"

namespace {

// Each entry only writes a fixed nonzero handle and reports success; nothing is allocated.
Ume_ErrorHandle_t backendCreate(Ume_LogHandle_t, const UmeBackend_Config_t**, Ume_BackendHandle_t* backend) {
  *backend = 1;
  return UME_SUCCESS;
}

// Reports zero operations with a null list.
Ume_ErrorHandle_t getSupportedOperations(Ume_BackendHandle_t, uint32_t* count,
                                         const UmeBackend_OperationName_t** operations) {
  *count = 0;
  *operations = nullptr;
  return UME_SUCCESS;
}

Ume_ErrorHandle_t contextCreate(Ume_BackendHandle_t, Ume_DeviceHandle_t, const UmeContext_Config_t**,
                                Ume_ContextHandle_t* context) {
  *context = 2;
  return UME_SUCCESS;
}

Ume_ErrorHandle_t graphCreate(Ume_ContextHandle_t, const char*, const UmeGraph_Config_t**, Ume_GraphHandle_t* graph) {
  *graph = 3;
  return UME_SUCCESS;
}

Ume_ErrorHandle_t backendFree(Ume_BackendHandle_t) { return UME_SUCCESS; }

Ume_ErrorHandle_t errorGetMessage(Ume_ErrorHandle_t, const char** message) {
  *message = "test status";
  return UME_SUCCESS;
}

// True only when the variable is set and equals the entry name exactly; when it is unset, no entry
// matches.
bool named(const char* entry) {
  const char* wanted = std::getenv("UME_TEST_NULL_ENTRY");
  return wanted != nullptr && std::strcmp(wanted, entry) == 0;
}

UmeInterface_t makeProvider() {
  UmeInterface_t provider{};
  provider.backendId = 99;
  provider.providerName = "INCOMPLETE_TEST";
  // The table member is named by UME_INTERFACE_VER_NAME, so the entries go into whichever
  // interface version that macro selects.
  auto& api = provider.UME_INTERFACE_VER_NAME;
  api.backendCreate = named("backendCreate") ? nullptr : backendCreate;
  api.backendGetSupportedOperations = named("backendGetSupportedOperations") ? nullptr : getSupportedOperations;
  api.contextCreate = named("contextCreate") ? nullptr : contextCreate;
  api.graphCreate = named("graphCreate") ? nullptr : graphCreate;
  api.backendFree = named("backendFree") ? nullptr : backendFree;
  api.errorGetMessage = named("errorGetMessage") ? nullptr : errorGetMessage;
  return provider;
}

}  // namespace

// C linkage and default visibility keep the name unmangled and exported, so the tool can look it
// up in the loaded library.
extern "C" __attribute__((visibility("default"))) Ume_ErrorHandle_t UmeInterface_getProviders(
    const UmeInterface_t*** providers, uint32_t* count) {
  // Function-local statics are built on the first call, so the variable is read once per process
  // and later changes are not seen.
  static const UmeInterface_t provider = makeProvider();
  // With "record" the count stays 1 but the one entry is null, so the caller has to check each
  // pointer.
  static const UmeInterface_t* list[] = {named("record") ? nullptr : &provider};
  *providers = list;
  *count = 1;
  return UME_SUCCESS;
}
