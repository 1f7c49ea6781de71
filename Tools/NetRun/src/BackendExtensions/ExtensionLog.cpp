#include "Tools/NetRun/src/BackendExtensions/ExtensionLog.hpp"

#include <atomic>
#include <cstdarg>

namespace ume::tools::netrun {
namespace {
// Read by the extensions' own threads too, hence atomic.
std::atomic<uint64_t> g_logHandle{0};
}  // namespace

uint64_t extensionLogHandle() { return g_logHandle.load(); }
void setExtensionLogHandle(uint64_t handle) { g_logHandle.store(handle); }

void extensionLog(uint32_t level, const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  log::logMessageVa(g_logHandle.load(), level, fmt, args);
  va_end(args);
}

}  // namespace ume::tools::netrun
