// The exports of libUmeMoxProfilingReader.so.
#include "ReaderExports.hpp"
#include "UmeProfileLogReaderMOX.hpp"

using namespace ume::profiling;

UME_READER_EXPORT ProfileLogReaderInterface* createReader(const std::string& logPath, VisibilityLevel level) {
  return createReaderOf<UmeProfileLogReaderMOX>(logPath, level);
}

UME_READER_EXPORT void deleteReader(ProfileLogReaderInterface* reader) { deleteReaderOf(reader); }
