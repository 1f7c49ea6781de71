// The exports of libUmeDspNetRunExtensions.so.
#include "Tools/NetRun/src/BackendExtensions/DSPBackendExtensions/DspBackend.hpp"
#include "Tools/NetRun/src/BackendExtensions/ExtensionExports.hpp"

using ume::tools::netrun::IBackend;

// Builds the extension object for the runner through createExtension, under the name "DspBackend".
UME_EXTENSION_EXPORT IBackend* createBackendInterface() {
  return ume::tools::netrun::createExtension<ume::dsp::DspBackend>("DspBackend");
}

// Objects from createBackendInterface are released through destroyExtension.
UME_EXTENSION_EXPORT void destroyBackendInterface(IBackend* backend) { ume::tools::netrun::destroyExtension(backend); }
