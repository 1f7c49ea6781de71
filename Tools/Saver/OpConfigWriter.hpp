// Declarations that rebuild one Ume_OpConfig_t (parameters, operand tensors,
// the version-1 body) in the replay program under the name the caller chose.
#pragma once

#include <cstdint>
#include <string>

#include "Tools/Saver/CodeStream.hpp"
#include "Tools/Saver/Saver.hpp"
#include "api/UmeOpConfig.h"

namespace ume::saver {

uint64_t writeParam(Saver& saver, const Ume_Param_t& param, const std::string& name, CodeStream& s,
                    const SaverGraph* graph);
uint64_t writeOpConfig(Saver& saver, const Ume_OpConfig_t& opConfig, const std::string& name, CodeStream& s,
                       const SaverGraph* graph);

// The variable an op config is declared under: its sanitised name, or
// "opConfig" without one, made unique by the saver's counters.
std::string opConfigVariableName(Saver& saver, const Ume_OpConfig_t& opConfig);

}  // namespace ume::saver
