// The profiling log ume-net-run writes while profiling is on: a chunk with the
// log header first, then one chunk per step (library load, init, compose,
// finalize and execute per graph, de-init) with the events the backend
// reported for it. The log is put at its path when it is closed, also by a run
// that fails half way, which so leaves a readable log of the steps it
// finished; a log that cannot be written whole leaves an earlier one there.
#pragma once

#include <string>
#include <vector>

#include "ProfileLogWriter.hpp"

namespace ume::tools::netrun {

class RunProfilingLog {
public:
  // Starts the log that replaces `path` and writes the header chunk. Nothing
  // but that one file (and its temporary beside it) is written; its
  // directory must exist.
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
