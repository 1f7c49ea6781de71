// Identifies the SoC from the ACPI firmware tables.
#pragma once

#include <cstdint>
#include <vector>

#include "common/soc/FirmwareTables.hpp"
#include "common/soc/SocRecord.hpp"

namespace ume::soc {

// The firmware id of the first processor identification structure of a
// PPTT table: its level-2 id OR-ed with its level-1 id shifted up by 32.
// 0 when the table holds none or is malformed.
uint64_t ppttFirmwareId(const std::vector<uint8_t>& pptt);

// The chip id of the machine, or 0 when none could be found.
int32_t detectSocId(IFirmwareTables& tables, const FirmwareMap& firmwareMap);

}  // namespace ume::soc
