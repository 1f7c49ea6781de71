/*
 * Writes a reader's output text through writeOutputFile and turns each failure status into one
 * error line naming the file kind and path.
 */
#include "ReaderOutputFile.hpp"

#include <cstring>

#include "ReaderLog.hpp"
#include "common/OutputFile.hpp"

namespace ume::profiling {

bool writeReaderOutputFile(const std::string& path, const std::string& text, const char* fileKind) {
  const OutputFileResult result = writeOutputFile(path, text.data(), text.size());
  switch (result.status) {
    case OutputFileStatus::Written: return true;
    case OutputFileStatus::NotCreated:
      readerLog(kReaderLogError, "Invalid output %s: [%s]", fileKind, path.c_str());
      return false;
    case OutputFileStatus::NotWritten:
      readerLog(kReaderLogError, "Could not write output %s: [%s]: %s", fileKind, path.c_str(),
                std::strerror(result.error));
      return false;
  }
  // Reached only for a status value outside the three enumerators.
  return false;
}

}  // namespace ume::profiling
