// The accelerator report reader: a CSV file that keeps the whole event
// tree, console statistics and a dump of every event the backend reported.
#pragma once

#include "UmeProfileLogReader.hpp"

namespace ume::profiling {

class UmeProfileLogReaderMOX : public UmeProfileLogReader {
public:
  using UmeProfileLogReader::UmeProfileLogReader;

  bool writeReaderOutput(const std::string& csvPath) override;
  void writeEventsCsv(std::ostream& out, ProfileEventList events, uint64_t timestamp, std::string step,
                      uint64_t depth) override;

  void printBackendData(std::ostream& out);
  void printAllEvents(std::ostream& out, const ProfileEventList& events);
  void printSubEvent(std::ostream& out, const ProfileEvent& event, uint64_t depth);
};

}  // namespace ume::profiling
