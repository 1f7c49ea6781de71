// The name tables of the custom DCVS power mode and voltage corners.
#include "Tools/NetRun/src/BackendExtensions/MOXBackendExtensions/PowerConfigNames.hpp"

#include <gtest/gtest.h>

#include <string>

#include "support/CapturedLog.hpp"

namespace ume::mox {
namespace {

using test::CapturedLog;

TEST(PowerConfigNamesTest, TablesGiveTheBackendsCodesAndRefuseOtherTexts) {
  // Default level, enough to capture the refusal messages below.
  ASSERT_TRUE(CapturedLog::install());
  struct Case {
    // Both tables share one signature, so each case picks its table through a function pointer.
    uint32_t (*table)(const std::string&);
    const char* text;
    uint32_t code;
  };
  // clang-format off
  const Case cases[] = {
      {powerModeFromName, "UME_MOX_PERF_INFRASTRUCTURE_POWERMODE_ADJUST_UP_DOWN", 1},
      {powerModeFromName, "UME_MOX_PERF_INFRASTRUCTURE_POWERMODE_ADJUST_ONLY_UP", 2},
      {powerModeFromName, "UME_MOX_PERF_INFRASTRUCTURE_POWERMODE_POWER_SAVER_MODE", 4},
      {powerModeFromName, "UME_MOX_PERF_INFRASTRUCTURE_POWERMODE_POWER_SAVER_AGGRESSIVE_MODE", 8},
      {powerModeFromName, "UME_MOX_PERF_INFRASTRUCTURE_POWERMODE_PERFORMANCE_MODE", 16},
      {powerModeFromName, "UME_MOX_PERF_INFRASTRUCTURE_POWERMODE_DUTY_CYCLE_MODE", 32},
      {voltageCornerFromName, "DCVS_VOLTAGE_CORNER_DISABLE", 0x10},
      {voltageCornerFromName, "DCVS_VOLTAGE_VCORNER_MIN_VOLTAGE_CORNER", 0x20},
      {voltageCornerFromName, "DCVS_VOLTAGE_VCORNER_SVS2", 0x30},
      {voltageCornerFromName, "DCVS_VOLTAGE_VCORNER_SVS", 0x40},
      {voltageCornerFromName, "DCVS_VOLTAGE_VCORNER_SVS_PLUS", 0x50},
      {voltageCornerFromName, "DCVS_VOLTAGE_VCORNER_NOM", 0x60},
      {voltageCornerFromName, "DCVS_VOLTAGE_VCORNER_NOM_PLUS", 0x70},
      {voltageCornerFromName, "DCVS_VOLTAGE_VCORNER_TURBO", 0x80},
      {voltageCornerFromName, "DCVS_VOLTAGE_VCORNER_TURBO_PLUS", 0x90},
      {voltageCornerFromName, "DCVS_VOLTAGE_VCORNER_TURBO_L2", 0x92},
      {voltageCornerFromName, "DCVS_VOLTAGE_VCORNER_TURBO_L3", 0x93},
      {voltageCornerFromName, "DCVS_VOLTAGE_VCORNER_MAX_VOLTAGE_CORNER", 0xA0},
  };
  // clang-format on
  for (const Case& c : cases) EXPECT_EQ(c.table(c.text), c.code) << c.text;
  // Known names log nothing: the log stays empty across all eighteen lookups.
  EXPECT_EQ(CapturedLog::all(), "");

  // Neither table takes the other's names, a different case or an empty text.
  const Case refused[] = {
      {powerModeFromName, "DCVS_VOLTAGE_VCORNER_NOM", 0},
      {powerModeFromName, "ume_mox_perf_infrastructure_powermode_adjust_up_down", 0},
      {voltageCornerFromName, "UME_MOX_PERF_INFRASTRUCTURE_POWERMODE_DUTY_CYCLE_MODE", 0},
      {voltageCornerFromName, "", 0},
  };
  // Cleared per case so each refusal message is tied to the text that caused it.
  for (const Case& c : refused) {
    CapturedLog::clear();
    EXPECT_EQ(c.table(c.text), kInvalidPowerConfigCode) << c.text;
    // The refused text is logged verbatim after the prefix; for the empty text the message ends
    // right after the colon and space.
    EXPECT_TRUE(CapturedLog::contains(std::string("Invalid argument : ") + c.text)) << CapturedLog::all();
  }
}

}  // namespace
}  // namespace ume::mox
