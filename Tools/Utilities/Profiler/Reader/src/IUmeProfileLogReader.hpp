// The contract between the profile viewer and a reader plug-in: the reader
// interface, the visibility level the viewer passes, the two exports that
// make and free a reader, and the optional one that routes the readers'
// messages to the host.
#pragma once

#include <cstdint>
#include <string>

#include "api/UmeLog.h"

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
// "setReaderLogCallback": the readers' messages up to maxLevel go to the
// callback from then on (a null callback prints them on standard output);
// returns 0, or the status of a refused level. A host that never calls it
// sees none of their messages, such as why a log cannot be drawn.
using SetReaderLogCallbackFn = uint64_t (*)(UmeLog_Callback_t callback, uint32_t maxLevel);

}  // namespace ume::profiling
