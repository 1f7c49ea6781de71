// The exports of libUmeChrometraceProfilingReader.so.
#include "ReaderExports.hpp"
#include "UmeProfileLogReaderChrometrace.hpp"

using namespace ume::profiling;

UME_READER_EXPORT ProfileLogReaderInterface* createReader(const std::string& logPath, VisibilityLevel level) {
  return createReaderOf<UmeProfileLogReaderChrometrace>(logPath, level);
}

UME_READER_EXPORT void deleteReader(ProfileLogReaderInterface* reader) { deleteReaderOf(reader); }
