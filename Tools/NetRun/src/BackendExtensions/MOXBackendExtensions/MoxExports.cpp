// The exports of libUmeMoxNetRunExtensions.so.
#include "Tools/NetRun/src/BackendExtensions/ExtensionExports.hpp"
#include "Tools/NetRun/src/BackendExtensions/MOXBackendExtensions/MOXBackend.hpp"

using ume::tools::netrun::IBackend;

// Creates the extension's backend object under the name "MOXBackend".
UME_EXTENSION_EXPORT IBackend* createBackendInterface() {
  return ume::tools::netrun::createExtension<ume::mox::MOXBackend>("MOXBackend");
}

// The counterpart of createBackendInterface, for the objects it returned.
UME_EXTENSION_EXPORT void destroyBackendInterface(IBackend* backend) { ume::tools::netrun::destroyExtension(backend); }
