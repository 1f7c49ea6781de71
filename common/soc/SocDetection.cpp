/*
 * Finds the chip id from two ACPI tables in turn. A FACP whose OEM revision equals
 * kFacpOemRevision names the chip directly. Otherwise, the PPTT's first processor identification
 * structure gives a firmware id, which is looked up in the firmware map. A missing table, a
 * malformed structure or an unknown id yields 0.
 */
#include "common/soc/SocDetection.hpp"

#include <algorithm>

namespace ume::soc {

namespace {

constexpr size_t kAcpiHeaderSize = 36;
constexpr size_t kTableLengthOffset = 4;
constexpr size_t kOemRevisionOffset = 24;
constexpr uint8_t kPpttIdentificationType = 2;
constexpr size_t kLevel1IdOffset = 8;
constexpr size_t kLevel2IdOffset = 16;

template <typename T>
T readLittleEndian(const std::vector<uint8_t>& bytes, size_t offset) {
  T value = 0;
  for (size_t i = 0; i < sizeof(T); ++i) value |= static_cast<T>(bytes[offset + i]) << (8 * i);
  return value;
}

}  // namespace

uint64_t ppttFirmwareId(const std::vector<uint8_t>& pptt) {
  if (pptt.size() < kAcpiHeaderSize) return 0;
  // Trust the table's own length only as far as the bytes we hold.
  const size_t length = std::min<size_t>(readLittleEndian<uint32_t>(pptt, kTableLengthOffset), pptt.size());
  size_t offset = kAcpiHeaderSize;
  // Every structure starts with its type and its length in bytes.
  while (offset + 2 <= length) {
    const uint8_t type = pptt[offset];
    const uint8_t structureLength = pptt[offset + 1];
    // A length under 2 would never advance the walk, and one running past the table would read
    // outside it; either ends the search with 0.
    if (structureLength < 2 || offset + structureLength > length) return 0;
    if (type == kPpttIdentificationType) {
      // The level-2 id ends at byte 24 of the structure, so shorter identification structures are
      // refused.
      if (structureLength < kLevel2IdOffset + sizeof(uint64_t)) return 0;
      const uint64_t level1 = readLittleEndian<uint64_t>(pptt, offset + kLevel1IdOffset);
      const uint64_t level2 = readLittleEndian<uint64_t>(pptt, offset + kLevel2IdOffset);
      // Example: level-1 id 0x12 and level-2 id 0x34 give 0x0000001200000034.
      return level2 | (level1 << 32);
    }
    offset += structureLength;
  }
  return 0;
}

int32_t detectSocId(IFirmwareTables& tables, const FirmwareMap& firmwareMap) {
  std::vector<uint8_t> table;
  // A missing FACP ends detection even when a PPTT exists.
  if (!tables.readTable("FACP", table)) return 0;
  if (table.size() >= kOemRevisionOffset + sizeof(uint32_t) &&
      readLittleEndian<uint32_t>(table, kOemRevisionOffset) == kFacpOemRevision)
    return kFacpChipId;

  if (!tables.readTable("PPTT", table)) return 0;
  const uint64_t firmwareId = ppttFirmwareId(table);
  if (firmwareId == 0) return 0;
  auto it = firmwareMap.find(firmwareId);
  return it != firmwareMap.end() ? it->second : 0;
}

}  // namespace ume::soc
