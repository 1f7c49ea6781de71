// ume-net-run: loads a backend library and a model library at run time and
// drives them in the calling order the net-run backend extensions rely on:
// backend, device where supported, op packages, context, graph composition,
// finalize, execute once per inference, then the frees in reverse.
#pragma once

#include <ostream>

#include "Platform/NetRun/NetRunOptions.hpp"

namespace ume::tools::netrun {

// Runs the whole tool. Results and timings go to `out`, failures to `err`.
// Returns the process exit status: 0 success, 1 a failed step, 2 a bad
// command line, 128 + the signal for a run SIGINT or SIGTERM stopped after
// an inference (its outputs and profiling log written as a finished run's).
int netRunMain(int argc, const char* const* argv, std::ostream& out, std::ostream& err);

// The steps after the command line has been read.
int runNetwork(const NetRunOptions& options, std::ostream& out, std::ostream& err);

}  // namespace ume::tools::netrun
