/*
 * Implements the reader-test helpers: a scratch directory from mkdtemp, a scoped change of the
 * current directory, and byte file I/O. It also builds size-prefixed chunks and LogMessage,
 * LogEvent and LogHeader values with defaults. Finally, a fixture installs a logger that formats
 * each reader log call into a process-wide list of lines.
 */
#include "ReaderTestSupport.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "ReaderLog.hpp"
#include "common/Logger.hpp"

namespace ume::profiling::test {

// mkdtemp replaces the XXXXXX in place in the string's buffer, so pattern then holds the created
// path.
ScratchDir::ScratchDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "ume-reader-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  m_path = pattern;
}

// Errors are ignored so that cleanup never throws from a destructor.
ScratchDir::~ScratchDir() {
  std::error_code ignored;
  std::filesystem::remove_all(m_path, ignored);
}

// The previous directory is captured in the initializer, before the change, so the destructor can
// restore it.
ScopedCurrentDir::ScopedCurrentDir(const std::string& path) : m_previous(std::filesystem::current_path().string()) {
  std::filesystem::current_path(path);
}

ScopedCurrentDir::~ScopedCurrentDir() {
  std::error_code ignored;
  std::filesystem::current_path(m_previous, ignored);
}

// Failure to open or write goes unreported.
void writeBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<uint8_t> readBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The size word is little-endian whatever the host byte order, and is truncated to 32 bits. For
// example, a 300-byte body gives the prefix 2C 01 00 00.
std::vector<uint8_t> sizedChunk(const std::vector<uint8_t>& body) {
  const auto size = static_cast<uint32_t>(body.size());
  // Sized once and copied into: GCC 12 misreads a vector's insert at -O3
  // as writing past the size prefix.
  std::vector<uint8_t> chunk(4 + body.size());
  for (size_t i = 0; i < 4; ++i) chunk[i] = static_cast<uint8_t>(size >> (8 * i));
  std::copy(body.begin(), body.end(), chunk.begin() + 4);
  return chunk;
}

std::vector<uint8_t> concat(std::vector<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// Unlike the fixture logs' msg helper, this one also sets the message level.
LogMessage message(LogStep step, uint64_t time, uint64_t start, uint64_t end, std::vector<LogEvent> events,
                   const char* graph, int8_t level) {
  LogMessage m;
  m.step = step;
  m.time = time;
  m.start = start;
  m.end = end;
  m.level = level;
  if (graph != nullptr) m.graphName = graph;
  m.events = std::move(events);
  return m;
}

LogEvent event(const std::string& name, int32_t identifier, uint64_t value, std::vector<LogEvent> nested,
               int32_t unit) {
  LogEvent e = LogEvent::unsignedValue(name, identifier, value, unit);
  e.nested = std::move(nested);
  return e;
}

// The timing fields use fixed values that differ from the fixture header, including timeScale 1.5.
LogHeader header(const std::string& netRun, const std::string& backend) {
  LogHeader h;
  h.timeScale = 1.5f;
  h.epochMicros = 1700000000123456ULL;
  h.steadyMicros = 987654321;
  h.netRunVersion = netRun;
  h.backendVersion = backend;
  return h;
}

namespace {
// A function-local static, so it is created on first use and shared by every test in the process.
std::vector<std::string>& ReaderLogCaptureLines() {
  static std::vector<std::string> lines;
  return lines;
}

// The level and timestamp are ignored. Text longer than the buffer is truncated by vsnprintf.
void capture(const char* fmt, UmeLog_Level_t, uint64_t, va_list args) {
  char buffer[512];
  std::vsnprintf(buffer, sizeof buffer, fmt, args);
  ReaderLogCaptureLines().push_back(buffer);
}
}  // namespace

std::vector<std::string>& ReaderLogCapture::lines() { return ReaderLogCaptureLines(); }

// The lines are cleared before the logger exists, so only this test's output is kept. The status
// of create is not checked.
void ReaderLogCapture::SetUp() {
  lines().clear();
  uint64_t status = 0;
  m_handle = log::Logger::create(capture, UME_LOG_LEVEL_DEBUG, &status);
  setReaderLogHandle(m_handle);
}

// The reader's handle is reset before the logger is erased, so the reader never holds a handle to
// an erased logger.
void ReaderLogCapture::TearDown() {
  setReaderLogHandle(0);
  log::loggerRegistry().erase(m_handle);
}

// Matches a whole captured line exactly, including any line break the format string produced.
bool ReaderLogCapture::logged(const std::string& text) const {
  return std::find(lines().begin(), lines().end(), text) != lines().end();
}

}  // namespace ume::profiling::test
