#include "ReaderLog.hpp"

#include <atomic>
#include <cstdarg>

namespace ume::profiling {
namespace {
std::atomic<uint64_t> g_logHandle{0};
}

uint64_t readerLogHandle() { return g_logHandle.load(); }
void setReaderLogHandle(uint64_t handle) { g_logHandle.store(handle); }

void readerLog(uint32_t level, const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  log::logMessageVa(g_logHandle.load(), level, fmt, args);
  va_end(args);
}

}  // namespace ume::profiling
