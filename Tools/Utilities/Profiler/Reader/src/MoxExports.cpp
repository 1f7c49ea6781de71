// The exports of libUmeMoxProfilingReader.so.
#include "ReaderExports.hpp"
#include "ReaderLog.hpp"
#include "UmeProfileLogReaderMOX.hpp"

using namespace ume::profiling;

// Makes the MOX reader for the log at logPath through createReaderOf; this library's deleteReader
// frees it.
UME_READER_EXPORT ProfileLogReaderInterface* createReader(const std::string& logPath, VisibilityLevel level) {
  return createReaderOf<UmeProfileLogReaderMOX>(logPath, level);
}

UME_READER_EXPORT void deleteReader(ProfileLogReaderInterface* reader) { deleteReaderOf(reader); }

// Routes the readers' messages up to maxLevel to the host's callback.
UME_READER_EXPORT uint64_t setReaderLogCallback(UmeLog_Callback_t callback, uint32_t maxLevel) {
  return setReaderLogCallbackOf(callback, maxLevel);
}
