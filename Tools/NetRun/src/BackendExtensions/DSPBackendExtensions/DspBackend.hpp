// The extension object of libUmeDspNetRunExtensions.so, for the DSP backend.
#pragma once

#include "Tools/NetRun/src/BackendExtensions/HooklessExtension.hpp"

namespace ume::dsp {

class DspBackend : public tools::netrun::HooklessExtension {
public:
  DspBackend() : HooklessExtension("DspBackend") {}
};

}  // namespace ume::dsp
