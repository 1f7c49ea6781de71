// The custom DCVS vote of the custom performance profile, as read from the
// backend configuration file's devices/0/cores/0/custom/dcvsControl block.
#pragma once

#include <cstdint>

namespace ume::mox {

// One voltage corner for the start of a busy period and one for its end.
struct VoltageCornerPair {
  uint32_t start = 0;
  uint32_t done = 0;
};

struct DcvsControlSettings {
  bool enableDcvs = false;
  int32_t sleepLatencyMs = 0;
  int32_t sleepDisableMs = 0;
  uint32_t powerMode = 0;  // power-mode code, see powerModeFromName
  VoltageCornerPair busVoltageCornerMin;
  VoltageCornerPair busVoltageCornerTarget;
  VoltageCornerPair busVoltageCornerMax;
  VoltageCornerPair coreVoltageCornerMin;
  VoltageCornerPair coreVoltageCornerTarget;
  VoltageCornerPair coreVoltageCornerMax;
};

}  // namespace ume::mox
