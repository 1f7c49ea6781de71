// The C entry points every reader plug-in exports, for its reader class;
// each also exports setReaderLogCallback (ReaderLog.hpp's useReaderLogger).
#pragma once

#include <new>

#include "IUmeProfileLogReader.hpp"

#define UME_READER_EXPORT extern "C" __attribute__((visibility("default")))

namespace ume::profiling {

template <typename Reader>
ProfileLogReaderInterface* createReaderOf(const std::string& logPath, VisibilityLevel level) {
  return new (std::nothrow) Reader(logPath, level);
}

inline void deleteReaderOf(ProfileLogReaderInterface* reader) { delete reader; }

}  // namespace ume::profiling
