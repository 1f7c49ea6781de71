#include "PayloadFile.hpp"

#include <cctype>
#include <cerrno>
#include <cstdio>

#include "ReaderLog.hpp"

namespace ume::profiling {
namespace {

// Bounds the search for a free numbered name.
constexpr int kMaxNameAttempts = 10000;

bool isReservedDeviceName(const std::string& name) {
  std::string stem = name.substr(0, name.find('.'));
  for (char& c : stem) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL") return true;
  return stem.size() == 4 && (stem.compare(0, 3, "COM") == 0 || stem.compare(0, 3, "LPT") == 0) && stem[3] >= '1' &&
         stem[3] <= '9';
}

}  // namespace

bool isSafePayloadFileName(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7F || c == '/' || c == '\\' || c == ':') return false;
  }
  return !isReservedDeviceName(name);
}

std::string writePayloadFile(const std::string& fileName, const std::vector<uint8_t>& bytes) {
  if (!isSafePayloadFileName(fileName)) {
    readerLog(kReaderLogError, "Invalid output fileName: [%s]", fileName.c_str());
    return {};
  }
  const size_t dot = fileName.rfind('.');
  const std::string stem = dot == std::string::npos ? fileName : fileName.substr(0, dot);
  const std::string extension = dot == std::string::npos ? "" : fileName.substr(dot);
  std::string name = fileName;
  for (int attempt = 1; attempt <= kMaxNameAttempts; ++attempt) {
    // "x": create only, so an existing file (or a link planted there) is never written through.
    std::FILE* file = std::fopen(name.c_str(), "wbx");
    if (file != nullptr) {
      const bool written = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
      if (std::fclose(file) == 0 && written) return name;
      break;
    }
    if (errno != EEXIST) break;
    name = stem + "_" + std::to_string(attempt) + extension;
  }
  readerLog(kReaderLogError, "Invalid output fileName: [%s]", name.c_str());
  return {};
}

}  // namespace ume::profiling
