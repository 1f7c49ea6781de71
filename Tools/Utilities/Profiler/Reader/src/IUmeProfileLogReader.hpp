// The contract between the profile viewer and a reader plug-in: the reader
// interface, the visibility level the viewer passes, and the two exports.
#pragma once

#include <cstdint>
#include <string>

namespace ume::profiling {

// Visibility of log messages. A message is decoded when its own level is
// below the reader's level, so a higher level shows more.
enum class VisibilityLevel : int8_t {
  NONE = 0,
  BASIC = 1,
  DETAILED = 2,
  ALL = INT8_MAX,
};

template <typename Level>
class IUmeProfileLogReader {
public:
  // Prints the statistics and writes the reader's output file.
  virtual bool writeOutput(const std::string& outputPath) = 0;
  virtual ~IUmeProfileLogReader() = default;
  // The log header as text; empty before a header was read.
  virtual std::string getHeaderDetails() = 0;
  virtual bool readNextMessage() = 0;
};

using ProfileLogReaderInterface = IUmeProfileLogReader<VisibilityLevel>;

using CreateReaderFn = ProfileLogReaderInterface* (*)(const std::string& logPath, VisibilityLevel level);
using DeleteReaderFn = void (*)(ProfileLogReaderInterface* reader);

}  // namespace ume::profiling
