// The Chrome trace reader: reduced console statistics and a trace-event
// JSON file with a timeline of the averaged executions' nodes.
#pragma once

#include "common/CheckedJson.hpp"

#include "UmeProfileLogReader.hpp"

namespace ume::profiling {

class UmeProfileLogReaderChrometrace : public UmeProfileLogReader {
public:
  using UmeProfileLogReader::UmeProfileLogReader;

  bool writeReaderOutput(const std::string& traceFilePath) override;
  void printEvents(std::ostream& out, ProfileEventList events, uint64_t depth) override;

  // Adds the "traceEvents" array; false for a log without the per-node
  // structure of the detailed profile.
  bool buildTraceEvents(ume::json::Document& document);
};

}  // namespace ume::profiling
