// Builds ACPI FACP and PPTT tables and writes them as a table directory.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ume::soc::testing {

using Bytes = std::vector<uint8_t>;

// An ACPI table: 36-byte header with the signature and the total length.
Bytes acpiTable(const char* signature, const Bytes& body, uint32_t oemRevision = 0);
// PPTT structures.
Bytes ppttProcessor(uint8_t filler = 0);                     // type 0, 20 bytes
Bytes ppttIdentification(uint64_t level1, uint64_t level2);  // type 2, 30 bytes
Bytes concat(std::initializer_list<Bytes> parts);
void putU32(Bytes& bytes, size_t offset, uint32_t value);

// A temporary directory of table files, removed with the object.
class TableDirectory {
public:
  TableDirectory();
  ~TableDirectory();
  void write(const char* signature, const Bytes& table) const;
  const std::string& path() const { return m_path; }

private:
  std::string m_path;
};

}  // namespace ume::soc::testing
