/*
 * Builds ACPI table images and PPTT structures as little-endian bytes, and puts them on disk for
 * the detection code to read. acpiTable wraps a body in a header. ppttProcessor and
 * ppttIdentification build structures that concat joins into one body. TableDirectory owns a fresh
 * directory under /tmp, writes each table into it as a file named by its signature, and deletes
 * the whole tree when the object is destroyed.
 */
#include "AcpiFixtures.hpp"

#include <stdlib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace ume::soc::testing {

// Least significant byte first: 0x01020304 becomes 04 03 02 01. There is no bounds check, so bytes
// must already hold offset + 4.
void putU32(Bytes& bytes, size_t offset, uint32_t value) {
  for (size_t i = 0; i < 4; ++i) bytes[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

static void putU64(Bytes& bytes, size_t offset, uint64_t value) {
  for (size_t i = 0; i < 8; ++i) bytes[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

Bytes acpiTable(const char* signature, const Bytes& body, uint32_t oemRevision) {
  // Sized once and copied into: GCC 12 misreads a vector's insert at -O3
  // as writing past the header.
  Bytes table(36 + body.size(), 0);
  // Exactly four bytes are copied, so signature must have at least four characters.
  std::memcpy(table.data(), signature, 4);
  putU32(table, 24, oemRevision);
  std::copy(body.begin(), body.end(), table.begin() + 36);
  // The length is written last, so it counts the header and the copied body: a 30-byte body gives
  // 66.
  putU32(table, 4, static_cast<uint32_t>(table.size()));
  return table;
}

Bytes ppttProcessor(uint8_t filler) {
  Bytes structure(20, filler);
  // Only the type and length bytes are set; the filler fills the other 18, so a filler of 2 puts
  // bytes of value 2 inside the structure.
  structure[0] = 0;
  structure[1] = 20;
  return structure;
}

Bytes ppttIdentification(uint64_t level1, uint64_t level2) {
  Bytes structure(30, 0);
  structure[0] = 2;
  structure[1] = 30;
  // The level-1 id goes at offset 8 and the level-2 id at offset 16, each as eight bytes; bytes 24
  // to 29 stay zero.
  putU64(structure, 8, level1);
  putU64(structure, 16, level2);
  return structure;
}

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

TableDirectory::TableDirectory() {
  // mkdtemp rewrites the XXXXXX in place, so the pattern must be a writable array and not a string
  // literal.
  char pattern[] = "/tmp/ume-acpi-XXXXXX";
  if (mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
  m_path = pattern;
}

TableDirectory::~TableDirectory() { std::filesystem::remove_all(m_path); }

void TableDirectory::write(const char* signature, const Bytes& table) const {
  std::ofstream out(m_path + "/" + signature, std::ios::binary);
  out.write(reinterpret_cast<const char*>(table.data()), static_cast<std::streamsize>(table.size()));
}

}  // namespace ume::soc::testing
