// The two C entry points every extension plug-in exports, for its extension
// class.
#pragma once

#include <exception>
#include <memory>
#include <new>

#include "Tools/NetRun/src/BackendExtensions/ExtensionLog.hpp"
#include "Tools/NetRun/src/BackendExtensions/GuardedExtension.hpp"
#include "common/interfaces/NetRun/IBackend.hpp"

#define UME_EXTENSION_EXPORT extern "C" __attribute__((visibility("default")))

namespace ume::tools::netrun {

// A failure to allocate or construct the object never leaves the C export:
// it is logged with the class name and the result is null. The runner gets
// the object behind the boundary of every operation.
template <typename Extension>
IBackend* createExtension(const char* className) {
  try {
    return new GuardedExtension(std::make_unique<Extension>());
  } catch (const std::exception& error) {
    extensionLog(UME_LOG_LEVEL_ERROR, "%s() object allocation failed, err = %s", className, error.what());
  } catch (...) {
    extensionLog(UME_LOG_LEVEL_ERROR, "%s() object allocation failed, err = %s", className, "unknown error");
  }
  return nullptr;
}

// Null is ignored.
inline void destroyExtension(IBackend* backend) noexcept { delete backend; }

}  // namespace ume::tools::netrun
