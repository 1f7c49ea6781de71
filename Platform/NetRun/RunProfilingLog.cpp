/*
 * Writes the profiling log through ProfileLogWriter: open writes the header chunk, each writeStep
 * appends a chunk of one message, and close ends the file. errno is cleared before every writer
 * call, so a failure message carries a system error text only when that call set one.
 */
#include "Platform/NetRun/RunProfilingLog.hpp"

#include <cerrno>
#include <cstring>

namespace ume::tools::netrun {

using profiling::LogHeader;
using profiling::LogMessage;

const char* RunProfilingLog::runnerVersion() { return UME_NETRUN_VERSION; }

// Reads errno first, before building the message can change it, and always returns false so that
// callers can write ok || failed(...).
bool RunProfilingLog::failed(const char* what, std::string* error) {
  const int code = errno;
  *error =
      std::string(what) + " the profiling log " + m_path + (code != 0 ? ": " + std::string(std::strerror(code)) : "");
  return false;
}

bool RunProfilingLog::open(const std::string& path, const std::string& backendVersion, std::string* error) {
  // Kept for the failure messages of later calls.
  m_path = path;
  errno = 0;
  if (!m_writer.open(path)) return failed("cannot create", error);
  LogHeader header;
  header.epochMicros = profiling::epochMicrosNow();
  header.steadyMicros = profiling::steadyMicrosNow();
  header.netRunVersion = runnerVersion();
  header.backendVersion = backendVersion;
  errno = 0;
  // The header goes in a chunk with no messages.
  return m_writer.writeChunk({}, &header) || failed("cannot write", error);
}

bool RunProfilingLog::writeStep(profiling::LogStep step, uint64_t start, uint64_t end,
                                std::vector<profiling::LogEvent> events, const char* graphName, std::string* error) {
  LogMessage message;
  message.step = step;
  message.start = start;
  message.end = end;
  message.time = end;
  // Level 0: every step shows at any visibility level above "none".
  message.level = 0;
  if (graphName != nullptr) message.graphName = graphName;
  message.events = std::move(events);
  std::vector<LogMessage> chunk;
  chunk.push_back(std::move(message));
  errno = 0;
  return m_writer.writeChunk(chunk) || failed("cannot write", error);
}

bool RunProfilingLog::close(std::string* error) {
  errno = 0;
  return m_writer.close() || failed("cannot close", error);
}

}  // namespace ume::tools::netrun
