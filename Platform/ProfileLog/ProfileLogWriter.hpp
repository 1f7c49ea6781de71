// Writes profiling logs: chunks of a little-endian uint32 size followed by
// one ProfileLog buffer. Used by the network runner while it runs a network
// with profiling on, and by tests to make logs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/OutputFile.hpp"

namespace ume::profiling {

// The runner step a message records (the log's method type).
enum class LogStep : int8_t {
  EXECUTE = 1,
  FINALIZE = 2,
  EXECUTE_HOST_ROUND_TRIP = 3,
  CREATE_FROM_BINARY = 4,
  DEINIT = 5,
  INIT = 6,
  COMPOSE_GRAPHS = 7,
  EXECUTE_OVERALL = 8,
  EXECUTE_BACKEND_EVENTS = 9,
  LIB_LOAD = 10,
};

// The field that holds an event's value (the log's value_kind).
enum class LogValueKind : int32_t { INT64 = 1, UINT64 = 2, FLOAT32 = 3, BYTES = 4, FLOAT64 = 5 };

struct LogEvent {
  std::string name;
  int32_t identifier = 0;
  int32_t unit = 1;  // microseconds
  LogValueKind kind = LogValueKind::UINT64;
  uint64_t uint64Value = 0;
  int64_t int64Value = 0;
  float floatValue = 0.0f;
  double doubleValue = 0.0;
  std::vector<uint8_t> bytes;
  std::string fileName;
  uint64_t extra = 0;
  std::vector<LogEvent> nested;

  static LogEvent unsignedValue(std::string name, int32_t identifier, uint64_t value, int32_t unit = 1);
};

struct LogMessage {
  LogStep step = LogStep::INIT;
  uint64_t time = 0;  // when the step was logged
  uint64_t start = 0;
  uint64_t end = 0;
  int8_t level = 0;
  std::optional<std::string> graphName;
  std::vector<LogEvent> events;
};

struct LogHeader {
  float timeScale = 1.0f;
  uint64_t epochMicros = 0;  // creation time, microseconds since the Unix epoch
  uint64_t steadyMicros = 0;
  std::string netRunVersion;
  std::string backendVersion;
};

// One chunk, size word included.
std::vector<uint8_t> buildLogChunk(const LogHeader* header, const std::vector<LogMessage>& messages);

// Microseconds of the steady clock and of the system clock, as logs carry them.
uint64_t steadyMicrosNow();
uint64_t epochMicrosNow();

// The log is written beside its path and put in place when closed, so that
// a log that could not be written whole leaves an earlier one at the path.
// A failed call sets errno to why.
class ProfileLogWriter {
public:
  ProfileLogWriter() = default;
  // Closes: the chunks written so far are the log.
  ~ProfileLogWriter();
  ProfileLogWriter(const ProfileLogWriter&) = delete;
  ProfileLogWriter& operator=(const ProfileLogWriter&) = delete;

  bool open(const std::string& path);
  // Appends one chunk; a header, when given, goes into this chunk (a log
  // carries it in its first chunk). A chunk that fails ends the log: what
  // was written of it is removed and the writer is closed.
  bool writeChunk(const std::vector<LogMessage>& messages, const LogHeader* header = nullptr);
  // Puts the log at its path.
  bool close();
  bool isOpen() const { return m_file.isOpen(); }

private:
  static bool finish(const OutputFileResult& result);

  OutputFileWriter m_file;
};

}  // namespace ume::profiling
