// The exports of libUmeChrometraceProfilingReader.so.
#include "ReaderExports.hpp"
#include "ReaderLog.hpp"
#include "UmeProfileLogReaderChrometrace.hpp"

using namespace ume::profiling;

// Makes the Chrometrace reader for the log at logPath through createReaderOf; the host frees it
// with this library's deleteReader.
UME_READER_EXPORT ProfileLogReaderInterface* createReader(const std::string& logPath, VisibilityLevel level) {
  return createReaderOf<UmeProfileLogReaderChrometrace>(logPath, level);
}

UME_READER_EXPORT void deleteReader(ProfileLogReaderInterface* reader) { deleteReaderOf(reader); }

// Passes the host's callback and level on, returning their status unchanged.
UME_READER_EXPORT uint64_t setReaderLogCallback(UmeLog_Callback_t callback, uint32_t maxLevel) {
  return setReaderLogCallbackOf(callback, maxLevel);
}
