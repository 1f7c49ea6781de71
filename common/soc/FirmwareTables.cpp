#include "common/soc/FirmwareTables.hpp"

#include <cerrno>
#include <cstdio>
#include <memory>
#include <new>

namespace ume::soc {

namespace {

// Firmware tables are small; anything larger is not a table we read.
constexpr long kMaxTableSize = 16L * 1024 * 1024;

class AcpiTableDirectory final : public IFirmwareTables {
public:
  explicit AcpiTableDirectory(std::string directory) : m_directory(std::move(directory)) {}

  bool readTable(const char* signature, std::vector<uint8_t>& table) override {
    table.clear();
    if (signature == nullptr) return false;
    const std::string name(signature);
    // Only plain four-character signatures name a file of the directory.
    if (name.size() != 4 || name.find('/') != std::string::npos || name.find('.') != std::string::npos) return false;
    // Closed however the read ends, a failed allocation included.
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen((m_directory + "/" + name).c_str(), "rb"),
                                                               &std::fclose);
    if (file == nullptr) {
      // Not a missing table: the detection's answer would be kept as if it were.
      if (errno == ENOMEM) throw std::bad_alloc();
      return false;
    }
    // sysfs reports no size for these files: read to the end.
    std::vector<uint8_t> bytes;
    uint8_t chunk[4096];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof(chunk), file.get())) > 0) {
      bytes.insert(bytes.end(), chunk, chunk + got);
      if (static_cast<long>(bytes.size()) > kMaxTableSize) break;
    }
    const bool failed = std::ferror(file.get()) != 0 || static_cast<long>(bytes.size()) > kMaxTableSize;
    if (failed || bytes.empty()) return false;
    table = std::move(bytes);
    return true;
  }

private:
  std::string m_directory;
};

}  // namespace

std::shared_ptr<IFirmwareTables> makeAcpiTableDirectory(std::string directory) {
  return std::make_shared<AcpiTableDirectory>(std::move(directory));
}

}  // namespace ume::soc
