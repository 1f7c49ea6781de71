#include "Tools/NetRun/src/BackendExtensions/MOXBackendExtensions/PowerConfigNames.hpp"

#include "Tools/NetRun/src/BackendExtensions/ExtensionLog.hpp"
#include "Tools/NetRun/src/BackendExtensions/MOXBackendExtensions/PerfPowerConfig.hpp"

namespace ume::mox {

namespace {

struct NamedCode {
  const char* name;
  uint32_t code;
};

// clang-format off
constexpr NamedCode kPowerModes[] = {
    {"UME_MOX_PERF_INFRASTRUCTURE_POWERMODE_ADJUST_UP_DOWN", PERF_POWER_MODE_ADJUST_UP_DOWN},
    {"UME_MOX_PERF_INFRASTRUCTURE_POWERMODE_ADJUST_ONLY_UP", PERF_POWER_MODE_ADJUST_ONLY_UP},
    {"UME_MOX_PERF_INFRASTRUCTURE_POWERMODE_POWER_SAVER_MODE", PERF_POWER_MODE_POWER_SAVER},
    {"UME_MOX_PERF_INFRASTRUCTURE_POWERMODE_POWER_SAVER_AGGRESSIVE_MODE", PERF_POWER_MODE_POWER_SAVER_AGGRESSIVE},
    {"UME_MOX_PERF_INFRASTRUCTURE_POWERMODE_PERFORMANCE_MODE", PERF_POWER_MODE_PERFORMANCE},
    {"UME_MOX_PERF_INFRASTRUCTURE_POWERMODE_DUTY_CYCLE_MODE", PERF_POWER_MODE_DUTY_CYCLE},
};

constexpr NamedCode kVoltageCorners[] = {
    {"DCVS_VOLTAGE_CORNER_DISABLE", PERF_VCORNER_DISABLE},
    {"DCVS_VOLTAGE_VCORNER_MIN_VOLTAGE_CORNER", PERF_VCORNER_MIN},
    {"DCVS_VOLTAGE_VCORNER_SVS2", PERF_VCORNER_SVS2},
    {"DCVS_VOLTAGE_VCORNER_SVS", PERF_VCORNER_SVS},
    {"DCVS_VOLTAGE_VCORNER_SVS_PLUS", PERF_VCORNER_SVS_PLUS},
    {"DCVS_VOLTAGE_VCORNER_NOM", PERF_VCORNER_NOM},
    {"DCVS_VOLTAGE_VCORNER_NOM_PLUS", PERF_VCORNER_NOM_PLUS},
    {"DCVS_VOLTAGE_VCORNER_TURBO", PERF_VCORNER_TURBO},
    {"DCVS_VOLTAGE_VCORNER_TURBO_PLUS", PERF_VCORNER_TURBO_PLUS},
    {"DCVS_VOLTAGE_VCORNER_TURBO_L2", PERF_VCORNER_TURBO_L2},
    {"DCVS_VOLTAGE_VCORNER_TURBO_L3", PERF_VCORNER_TURBO_L3},
    {"DCVS_VOLTAGE_VCORNER_MAX_VOLTAGE_CORNER", PERF_VCORNER_MAX},
};
// clang-format on

template <size_t N>
uint32_t codeFromName(const NamedCode (&table)[N], const std::string& name) {
  for (const NamedCode& entry : table) {
    if (name == entry.name) return entry.code;
  }
  tools::netrun::extensionLog(UME_LOG_LEVEL_ERROR, "Invalid argument : %s", name.c_str());
  return kInvalidPowerConfigCode;
}

}  // namespace

uint32_t powerModeFromName(const std::string& name) { return codeFromName(kPowerModes, name); }

uint32_t voltageCornerFromName(const std::string& name) { return codeFromName(kVoltageCorners, name); }

}  // namespace ume::mox
