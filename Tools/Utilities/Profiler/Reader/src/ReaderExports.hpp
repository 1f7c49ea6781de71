// The C entry points every reader plug-in exports, for its reader class;
// each also exports setReaderLogCallback (ReaderLog.hpp's useReaderLogger).
#pragma once

#include <new>

#include "IUmeProfileLogReader.hpp"
#include "ReaderLog.hpp"
#include "common/EntryBoundary.hpp"

#define UME_READER_EXPORT extern "C" __attribute__((visibility("default")))

namespace ume::profiling {

// Each export runs at the entry boundary: a reader that cannot be made
// (its construction needs memory) is null, a refused callback a status.
template <typename Reader>
ProfileLogReaderInterface* createReaderOf(const std::string& logPath, VisibilityLevel level) noexcept {
  return runAtBoundary([&]() -> ProfileLogReaderInterface* { return new Reader(logPath, level); });
}

inline void deleteReaderOf(ProfileLogReaderInterface* reader) noexcept { delete reader; }

inline uint64_t setReaderLogCallbackOf(UmeLog_Callback_t callback, uint32_t maxLevel) noexcept {
  return runAtBoundary([&]() -> Ume_ErrorHandle_t { return useReaderLogger(callback, maxLevel); });
}

}  // namespace ume::profiling
