// Raw ACPI firmware tables, behind an interface so tests can supply their
// own. The system source reads the kernel's copies under
// /sys/firmware/acpi/tables.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace ume::soc {

class IFirmwareTables {
public:
  virtual ~IFirmwareTables() = default;
  // The whole table with the four-letter signature, sized from what the
  // source reports; false (table empty) when it is missing or unreadable.
  virtual bool readTable(const char* signature, std::vector<uint8_t>& table) = 0;
};

constexpr const char* kSystemAcpiTableDir = "/sys/firmware/acpi/tables";

// Tables read as files named by their signature in a directory.
std::shared_ptr<IFirmwareTables> makeAcpiTableDirectory(std::string directory = kSystemAcpiTableDir);

}  // namespace ume::soc
