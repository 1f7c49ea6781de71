// The handle registries of the DSP backend's API objects.
#pragma once

#include "common/HandleRegistry.hpp"

namespace ume::dsp {

class DspContext;

HandleRegistry<DspContext>& contextRegistry();

}  // namespace ume::dsp
