#include "DSP/src/DspRegistries.hpp"

namespace ume::dsp {

HandleRegistry<DspContext>& contextRegistry() {
  static HandleRegistry<DspContext> registry;
  return registry;
}

}  // namespace ume::dsp
