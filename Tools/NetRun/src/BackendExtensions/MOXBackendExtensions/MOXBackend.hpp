// The extension object of libUmeMoxNetRunExtensions.so, for the
// tensor-accelerator backend.
#pragma once

#include "Tools/NetRun/src/BackendExtensions/HooklessExtension.hpp"

namespace ume::mox {

class MOXBackend : public tools::netrun::HooklessExtension {
public:
  MOXBackend() : HooklessExtension("MOXBackend") {}
};

}  // namespace ume::mox
