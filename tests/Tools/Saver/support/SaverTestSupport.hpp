// What the saver tests share: a scratch directory, file reading and a
// capture of the lines the saver logs.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "api/UmeError.h"
#include "api/UmeLog.h"

namespace ume::saver::test {

// A fresh directory under the system's temporary directory, removed at the end.
class ScratchDirectory {
public:
  ScratchDirectory() {
    std::string pattern = (std::filesystem::temp_directory_path() / "ume_saver_XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) m_path = pattern;
  }
  ~ScratchDirectory() {
    std::error_code ignored;
    if (!m_path.empty()) std::filesystem::remove_all(m_path, ignored);
  }
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;

  const std::string& path() const { return m_path; }
  std::string operator/(const std::string& name) const { return m_path + "/" + name; }

private:
  std::string m_path;
};

inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

// The lines a logger with this callback received, formatted.
struct LogCapture {
  static std::vector<std::string>& lines() {
    static std::vector<std::string> captured;
    return captured;
  }
  static void callback(const char* fmt, UmeLog_Level_t, uint64_t, va_list args) {
    char line[2048];
    std::vsnprintf(line, sizeof line, fmt, args);
    lines().emplace_back(line);
  }
  static bool contains(const std::string& text) {
    for (const std::string& line : lines()) {
      if (line == text) return true;
    }
    return false;
  }
  static size_t count(const std::string& text) {
    size_t n = 0;
    for (const std::string& line : lines()) n += line == text ? 1 : 0;
    return n;
  }
};

inline float floatFromBits(uint32_t bits) {
  float value = 0.0f;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

inline uint32_t bitsOf(float value) {
  uint32_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

// Floats whose text in the program is easy to get wrong: signed zeros, the
// ends of the subnormal and normal ranges, infinities and NaNs of either
// sign, with and without a payload.
struct LabelledFloat {
  const char* label;
  float value;
};

inline const std::vector<LabelledFloat>& awkwardFloats() {
  static const std::vector<LabelledFloat> floats = {
      {"negative zero", -0.0f},
      {"positive zero", 0.0f},
      {"smallest subnormal", std::numeric_limits<float>::denorm_min()},
      {"negative largest subnormal", floatFromBits(0x807fffffu)},
      {"smallest normal", std::numeric_limits<float>::min()},
      {"largest float", std::numeric_limits<float>::max()},
      {"lowest float", std::numeric_limits<float>::lowest()},
      {"one tenth", 0.1f},
      {"infinity", std::numeric_limits<float>::infinity()},
      {"negative infinity", -std::numeric_limits<float>::infinity()},
      {"quiet NaN", std::numeric_limits<float>::quiet_NaN()},
      {"negative quiet NaN", -std::numeric_limits<float>::quiet_NaN()},
      {"NaN with a payload", floatFromBits(0x7fc00123u)},
      {"negative NaN with a payload", floatFromBits(0xffd00001u)},
  };
  return floats;
}

}  // namespace ume::saver::test
