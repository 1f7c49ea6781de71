// The backend API support object: the backend API version it reports and the
// check of backend config lists.
#pragma once

#include <cstdint>
#include <memory>

#include "api/UmeConfig.h"

namespace ume::dsp {

class BackendApiSupport {
public:
  static BackendApiSupport& instance();

  // Writes major 5 and patch 1 (minor is the caller's); 0, or 0xFFFFFFFF
  // without an implementation.
  uint32_t getBackendApiVersion(Ume_Version_t* version) const;
  // A null list is accepted; the first entry whose option is above 1 is
  // refused with a message.
  bool validateBackendConfig(const UmeBackend_Config_t** config) const;

  class BackendApiSupportImpl;

private:
  BackendApiSupport();
  ~BackendApiSupport();

  std::unique_ptr<BackendApiSupportImpl> m_impl;
};

}  // namespace ume::dsp
