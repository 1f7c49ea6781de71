// A scratch directory for one test, removed with everything in it.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace ume::test {

// Holds one directory made by mkdtemp under the system temp path; copying is deleted so only one
// object ever removes it.
class TempDirectory {
public:
  TempDirectory() {
    std::string pattern = (std::filesystem::temp_directory_path() / "ume-netrun-XXXXXX").string();
    // mkdtemp overwrites the six X's in place and creates the directory; on failure m_path stays
    // empty, so path() yields bare relative names and the destructor removes nothing.
    if (mkdtemp(pattern.data()) != nullptr) m_path = pattern;
  }
  ~TempDirectory() {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    if (!m_path.empty()) std::filesystem::remove_all(m_path, ec);
  }
  TempDirectory(const TempDirectory&) = delete;
  TempDirectory& operator=(const TempDirectory&) = delete;

  std::string path(const std::string& name) const { return (std::filesystem::path(m_path) / name).string(); }

  std::string write(const std::string& name, const void* bytes, size_t size) const {
    const std::string file = path(name);
    // The unnamed stream closes at the end of this statement, so the file is complete once the
    // path is returned; a failed write is not reported.
    std::ofstream(file, std::ios::binary).write(static_cast<const char*>(bytes), static_cast<std::streamsize>(size));
    return file;
  }
  std::string writeText(const std::string& name, const std::string& text) const {
    return write(name, text.data(), text.size());
  }

private:
  std::string m_path;
};

inline std::vector<uint8_t> readBytes(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  // A missing or unreadable file gives an empty vector.
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace ume::test
