/*
 * Answers the backend queries that need no graph state: whether a property key is supported, the
 * core and backend API versions, the compiled-in build id, and memory registration. Property keys
 * are sorted by membership in two fixed tables. memRegister reads none of its descriptors and only
 * tells a context found in the registry (not supported) from any other handle (invalid handle).
 */
#include <algorithm>
#include <iterator>

#include "DSP/src/ApiErrorGuard.hpp"
#include "DSP/src/BackendApiSupport.hpp"
#include "DSP/src/DspApiEntries.hpp"
#include "DSP/src/DspInterface.hpp"
#include "DSP/src/DspLog.hpp"
#include "DSP/src/DspRegistries.hpp"

#ifndef UME_DSP_BUILD_ID
// The build may define the macro itself; this value applies only when it does not.
#define UME_DSP_BUILD_ID "v5.0.1.000000000000_0"
#endif

namespace ume::dsp::api {

namespace {

// A key that is in neither table is reported as unknown rather than as unsupported.
constexpr UmeProperty_Key_t kSupportedKeys[] = {105, 107, 202, 205,  302,  311,  313,  319,  401,  402, 403,
                                                404, 502, 503, 1001, 1101, 1102, 1301, 1302, 1401, 2001};
constexpr UmeProperty_Key_t kKnownUnsupportedKeys[] = {106,  206,  207,  208,  209,  303,  304,  305,  306,  307,  308,
                                                       309,  310,  312,  314,  315,  316,  317,  318,  320,  1002, 1103,
                                                       1201, 1202, 1203, 1402, 1403, 1404, 1405, 1501, 1502, 2002};

// N is deduced from the array, so each table is searched linearly over exactly its own entries.
template <size_t N>
bool contains(const UmeProperty_Key_t (&keys)[N], UmeProperty_Key_t key) {
  return std::find(std::begin(keys), std::end(keys), key) != std::end(keys);
}

}  // namespace

// The supported table is checked first, so a key listed in both would count as supported: 105
// gives UME_SUCCESS, 106 gives not supported, 100 gives unknown key.
Ume_ErrorHandle_t propertyHasCapability(UmeProperty_Key_t key) {
  if (contains(kSupportedKeys, key)) return UME_SUCCESS;
  if (contains(kKnownUnsupportedKeys, key)) return UME_COMMON_ERROR_NOT_SUPPORTED;
  return UME_PROPERTY_ERROR_UNKNOWN_KEY;
}

Ume_ErrorHandle_t backendGetApiVersion(Ume_ApiVersion_t* apiVersion) {
  if (apiVersion == nullptr) {
    UME_DSP_LOGE("%s exits with %u\n", "UmeBackend_getApiVersion",
                 static_cast<unsigned>(UME_BACKEND_ERROR_INVALID_ARGUMENT));
    // Only the failure path goes through recordApiError; success records nothing.
    return recordApiError(UME_BACKEND_ERROR_INVALID_ARGUMENT);
  }
  apiVersion->coreApiVersion = kDspCoreApiVersion;
  apiVersion->backendApiVersion = kDspBackendApiVersion;
  // The support object is the source of the backend version; without its
  // implementation the constant above stands.
  BackendApiSupport::instance().getBackendApiVersion(&apiVersion->backendApiVersion);
  UME_DSP_LOGI("%s exits with %u\n", "UmeBackend_getApiVersion", 0u);
  return UME_SUCCESS;
}

Ume_ErrorHandle_t backendGetBuildId(const char** buildId) {
  // Unlike the version query, a null pointer here is neither logged nor recorded.
  if (buildId == nullptr) return UME_BACKEND_ERROR_INVALID_ARGUMENT;
  // Static storage keeps the string handed to the caller valid for the whole program.
  static const char kBuildId[] = UME_DSP_BUILD_ID;
  *buildId = kBuildId;
  return UME_SUCCESS;
}

Ume_ErrorHandle_t memRegister(Ume_ContextHandle_t context, const Ume_MemDescriptor_t* /*memDescriptors*/,
                              uint32_t /*numDescriptors*/, Ume_MemHandle_t* /*memHandles*/) {
  // The registry lookup is the only check made; the not-supported answer for a known context is
  // recorded, the invalid-handle answer is not.
  if (contextRegistry().lookup(context)) return recordApiError(UME_COMMON_ERROR_NOT_SUPPORTED);
  return UME_MEM_ERROR_INVALID_HANDLE;
}

}  // namespace ume::dsp::api
