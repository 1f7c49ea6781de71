/*
 * Builds a new map that the three DSP check tables fill, keyed by op type; the caller owns it.
 */
#include "DSP/src/DspCheckMap.hpp"

#include "DSP/src/DspCheckTables.hpp"

namespace ume::dsp {

std::unique_ptr<core::OpValidatorMap> createDspCheckMap() {
  auto map = std::make_unique<core::OpValidatorMap>();
  checks::enterElementWiseActivationChecks(*map);
  checks::enterConvPoolDetectionImageChecks(*map);
  checks::enterTensorManipulationChecks(*map);
  return map;
}

}  // namespace ume::dsp
