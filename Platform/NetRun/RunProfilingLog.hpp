// The profiling log ume-net-run writes while profiling is on: a chunk with the
// log header first, then one chunk per step (library load, init, compose,
// finalize and execute per graph, de-init) with the events the backend
// reported for it. Each chunk is flushed as it is written, so a run that stops
// half way still leaves a readable log of the steps it finished.
#pragma once

#include <string>
#include <vector>

#include "ProfileLogWriter.hpp"

namespace ume::tools::netrun {

class RunProfilingLog {
public:
  // Creates (or replaces) the log at `path` and writes the header chunk.
  // Nothing but that one file is written; its directory must exist.
  bool open(const std::string& path, const std::string& backendVersion, std::string* error);

  bool isOpen() const { return m_writer.isOpen(); }

  // Appends one step that ran from `start` to `end` (steady-clock
  // microseconds, profiling::steadyMicrosNow). `graphName` names the graph of
  // a finalize or execute step and is null for the others.
  bool writeStep(profiling::LogStep step, uint64_t start, uint64_t end, std::vector<profiling::LogEvent> events,
                 const char* graphName, std::string* error);

  bool close(std::string* error);

  // The runner's version text, as the log header carries it.
  static const char* runnerVersion();

private:
  bool failed(const char* what, std::string* error);

  profiling::ProfileLogWriter m_writer;
  std::string m_path;
};

}  // namespace ume::tools::netrun
