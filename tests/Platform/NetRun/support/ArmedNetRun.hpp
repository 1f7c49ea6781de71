// One in-process run of ume-net-run with allocations failing as the caller
// arms them, for the runner's allocation-failure sweeps.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace ume::test {

struct ArmedNetRunResult {
  int status = 0;
  std::string err;
  uint64_t allocations = 0;  // the run's allocations, as disarming counts them
};

// Runs netRunMain on `args` (args[0] is the program name). `arm` is called
// once the run's own streams have their room, right before the runner
// starts, so that a failure falls in the runner's work; the failure is
// disarmed when the runner returns.
ArmedNetRunResult runNetRunArmed(const std::vector<std::string>& args, const std::function<void()>& arm);

}  // namespace ume::test
