#include "DSP/src/DspRegistries.hpp"

#include "DSP/src/RemoteSideLiveness.hpp"
#include "common/ExitSafeStatic.hpp"

namespace ume::dsp {

HandleRegistry<DspContext>& contextRegistry() {
  // Contexts hold graphs whose RPC memory and tensor data go back to the stub.
  static ExitSafeStatic<HandleRegistry<DspContext>> registry(&whileRemoteSideLive<HandleRegistry<DspContext>>);
  return registry.get();
}

}  // namespace ume::dsp
