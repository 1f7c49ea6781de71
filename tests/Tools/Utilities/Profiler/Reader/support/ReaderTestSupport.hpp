// Shared pieces of the reader tests: a scratch directory, log files made
// with the log writer, and the reader's log lines captured.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ProfileLogWriter.hpp"

namespace ume::profiling::test {

// A fresh directory, removed with its contents at the end of the test.
class ScratchDir {
public:
  ScratchDir();
  ~ScratchDir();
  const std::string& path() const { return m_path; }
  std::string file(const std::string& name) const { return m_path + "/" + name; }

private:
  std::string m_path;
};

// Makes the scratch directory the current one for the scope.
class ScopedCurrentDir {
public:
  explicit ScopedCurrentDir(const std::string& path);
  ~ScopedCurrentDir();

private:
  std::string m_previous;
};

void writeBytes(const std::string& path, const std::vector<uint8_t>& bytes);
std::vector<uint8_t> readBytes(const std::string& path);
std::string readText(const std::string& path);

// The size word of a chunk followed by the given bytes.
std::vector<uint8_t> sizedChunk(const std::vector<uint8_t>& body);
std::vector<uint8_t> concat(std::vector<std::vector<uint8_t>> parts);

LogMessage message(LogStep step, uint64_t time, uint64_t start, uint64_t end, std::vector<LogEvent> events = {},
                   const char* graph = nullptr, int8_t level = 0);
LogEvent event(const std::string& name, int32_t identifier, uint64_t value, std::vector<LogEvent> nested = {},
               int32_t unit = 1);
LogHeader header(const std::string& netRun = "2.12.0", const std::string& backend = "1.1.0");

// Registers a capturing logger under the readers' log handle for the test.
class ReaderLogCapture : public ::testing::Test {
protected:
  void SetUp() override;
  void TearDown() override;
  // The captured lines, formatted.
  static std::vector<std::string>& lines();
  bool logged(const std::string& text) const;

private:
  uint64_t m_handle = 0;
};

}  // namespace ume::profiling::test
