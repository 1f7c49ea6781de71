/*
 * Maps configuration names to power-mode and voltage-corner codes by a linear search through two
 * fixed tables. Both public functions share one lookUp template. The codes equal the PerfPowerMode
 * and PerfVoltageCorner values, so a looked-up code can go straight into a record.
 */
#include "Tools/NetRun/src/BackendExtensions/MOXBackendExtensions/PowerConfigNames.hpp"

#include "Tools/NetRun/src/BackendExtensions/ExtensionLog.hpp"

namespace ume::mox {

namespace {

struct NamedCode {
  const char* name;
  uint32_t code;
};

const NamedCode kPowerModes[] = {
    {"UME_MOX_PERF_INFRASTRUCTURE_POWERMODE_ADJUST_UP_DOWN", 0x1},
    {"UME_MOX_PERF_INFRASTRUCTURE_POWERMODE_ADJUST_ONLY_UP", 0x2},
    {"UME_MOX_PERF_INFRASTRUCTURE_POWERMODE_POWER_SAVER_MODE", 0x4},
    {"UME_MOX_PERF_INFRASTRUCTURE_POWERMODE_POWER_SAVER_AGGRESSIVE_MODE", 0x8},
    {"UME_MOX_PERF_INFRASTRUCTURE_POWERMODE_PERFORMANCE_MODE", 0x10},
    {"UME_MOX_PERF_INFRASTRUCTURE_POWERMODE_DUTY_CYCLE_MODE", 0x20},
};

const NamedCode kVoltageCorners[] = {
    {"DCVS_VOLTAGE_CORNER_DISABLE", 0x10},     {"DCVS_VOLTAGE_VCORNER_MIN_VOLTAGE_CORNER", 0x20},
    {"DCVS_VOLTAGE_VCORNER_SVS2", 0x30},       {"DCVS_VOLTAGE_VCORNER_SVS", 0x40},
    {"DCVS_VOLTAGE_VCORNER_SVS_PLUS", 0x50},   {"DCVS_VOLTAGE_VCORNER_NOM", 0x60},
    {"DCVS_VOLTAGE_VCORNER_NOM_PLUS", 0x70},   {"DCVS_VOLTAGE_VCORNER_TURBO", 0x80},
    {"DCVS_VOLTAGE_VCORNER_TURBO_PLUS", 0x90}, {"DCVS_VOLTAGE_VCORNER_TURBO_L2", 0x92},
    {"DCVS_VOLTAGE_VCORNER_TURBO_L3", 0x93},   {"DCVS_VOLTAGE_VCORNER_MAX_VOLTAGE_CORNER", 0xA0},
};

// N comes from the array reference, so no separate count is needed. The match is exact and
// case-sensitive.
template <size_t N>
uint32_t lookUp(const NamedCode (&table)[N], const std::string& name) {
  for (const NamedCode& entry : table) {
    if (name == entry.name) return entry.code;
  }
  tools::netrun::extensionLog(UME_LOG_LEVEL_ERROR, "Invalid argument : %s", name.c_str());
  // No table code equals this value, so callers can test for it; the error is already logged.
  return kInvalidPowerConfigCode;
}

}  // namespace

uint32_t powerModeFromName(const std::string& name) { return lookUp(kPowerModes, name); }

uint32_t voltageCornerFromName(const std::string& name) { return lookUp(kVoltageCorners, name); }

}  // namespace ume::mox
