// SIGINT and SIGTERM ask a run to stop after the inference under way: the
// handler only notes the signal, and the runner looks at it between
// inferences, then finishes as a completed run does (outputs, report,
// profiling log) and exits with 128 + the signal. A second SIGINT or
// SIGTERM, the same signal or the other, ends the process at once, as
// without the handler.
#pragma once

#include <signal.h>

namespace ume::tools::netrun {

class StopSignals {
public:
  // Installs the handlers; the destructor puts the earlier ones back.
  StopSignals();
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // The signal that asked to stop, or 0.
  static int received();

private:
  struct sigaction m_earlierInterrupt {};
  struct sigaction m_earlierTerminate {};
};

}  // namespace ume::tools::netrun
