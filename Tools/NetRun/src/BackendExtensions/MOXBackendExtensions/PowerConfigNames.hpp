// The names a configuration file gives the custom DCVS power mode and the
// voltage corners, and the codes the accelerator's performance
// infrastructure takes for them.
#pragma once

#include <cstdint>
#include <string>

namespace ume::mox {

// The code of a name no table holds.
constexpr uint32_t kInvalidPowerConfigCode = 0x7FFFFFFF;

// "UME_MOX_PERF_INFRASTRUCTURE_POWERMODE_..." to its mode code; an unknown
// name logs "Invalid argument : <name>" and gives kInvalidPowerConfigCode.
uint32_t powerModeFromName(const std::string& name);
// "DCVS_VOLTAGE_..." to its corner code; an unknown name is handled as above.
uint32_t voltageCornerFromName(const std::string& name);

}  // namespace ume::mox
