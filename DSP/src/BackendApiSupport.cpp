/*
 * Holds the backend API version and the backend config check behind an implementation object made
 * without throwing; each public method first checks that object exists, and logs and answers a
 * failure when it does not.
 */
#include "DSP/src/BackendApiSupport.hpp"

#include <new>

#include "DSP/src/DspLog.hpp"
#include "common/RecordFields.hpp"

namespace ume::dsp {

namespace {
constexpr uint32_t kBackendApiMajor = 5;
constexpr uint32_t kBackendApiPatch = 1;
// Answered by getBackendApiVersion when the implementation object could not be made.
constexpr uint32_t kNoImplementation = 0xFFFFFFFF;
}  // namespace

class BackendApiSupport::BackendApiSupportImpl {
public:
  void getBackendApiVersion(Ume_Version_t& version) const {
    version.major = kBackendApiMajor;
    version.patch = kBackendApiPatch;
  }

  bool validateBackendConfig(const UmeBackend_Config_t** config) const {
    if (config == nullptr) return true;
    // Walks the list up to its null terminator and stops at the first option above error
    // reporting.
    for (const UmeBackend_Config_t* const* entry = config; *entry != nullptr; ++entry) {
      const uint32_t option = fieldWord((*entry)->option);
      if (option > UME_BACKEND_CONFIG_OPTION_ERROR_REPORTING) {
        UME_DSP_LOGE("Unsupported Ume Backend config option type: %lu\n", static_cast<unsigned long>(option));
        return false;
      }
    }
    return true;
  }
};

BackendApiSupport& BackendApiSupport::instance() {
  // Built once, on the first call.
  static BackendApiSupport support;
  return support;
}

// A failed allocation leaves m_impl null instead of throwing.
BackendApiSupport::BackendApiSupport() : m_impl(new (std::nothrow) BackendApiSupportImpl()) {}
BackendApiSupport::~BackendApiSupport() = default;

uint32_t BackendApiSupport::getBackendApiVersion(Ume_Version_t* version) const {
  if (!m_impl) {
    UME_DSP_LOGE("Failed to initialize backend api support implementation\n");
    return kNoImplementation;
  }
  // A null version still answers 0; minor stays as the caller set it.
  if (version != nullptr) m_impl->getBackendApiVersion(*version);
  return 0;
}

bool BackendApiSupport::validateBackendConfig(const UmeBackend_Config_t** config) const {
  if (!m_impl) {
    UME_DSP_LOGE("Failed to initialize backend api support implementation\n");
    return false;
  }
  return m_impl->validateBackendConfig(config);
}

}  // namespace ume::dsp
