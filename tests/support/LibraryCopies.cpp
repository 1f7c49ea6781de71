/*
 * Makes truncated copies of ELF libraries. loadableEnd reads the ELF header and each program
 * header to find where the file bytes of the last PT_LOAD segment end. writeCutCopy copies a
 * prefix of a file. writeCutShare joins the two to write a copy that holds a given percent of
 * those loadable bytes.
 */
#include "support/LibraryCopies.hpp"

#include <elf.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <type_traits>
#include <vector>

namespace ume::test {

namespace {

// This build's ELF class, as the loader takes it.
using Header = std::conditional_t<sizeof(void*) == 8, Elf64_Ehdr, Elf32_Ehdr>;
using ProgramHeader = std::conditional_t<sizeof(void*) == 8, Elf64_Phdr, Elf32_Phdr>;

}  // namespace

uint64_t loadableEnd(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  Header header{};
  // A file shorter than the header gives 0. Otherwise the bytes are taken as a header of this
  // build's class as they stand.
  if (!file.read(reinterpret_cast<char*>(&header), sizeof header)) return 0;
  uint64_t end = 0;
  for (uint32_t i = 0; i < header.e_phnum; ++i) {
    ProgramHeader segment{};
    // Each header is sought at e_phoff plus its index times this build's program-header size.
    file.seekg(static_cast<std::streamoff>(header.e_phoff + i * sizeof segment));
    if (!file.read(reinterpret_cast<char*>(&segment), sizeof segment)) return 0;
    // Segments other than PT_LOAD are ignored, and a file with none gives 0, as an unreadable one
    // does.
    if (segment.p_type == PT_LOAD) end = std::max<uint64_t>(end, segment.p_offset + segment.p_filesz);
  }
  return end;
}

bool writeCutCopy(const std::string& source, const std::string& destination, uint64_t bytes) {
  std::ifstream in(source, std::ios::binary);
  std::vector<char> data(bytes);
  // The whole prefix is held in memory. A source shorter than bytes fails here, and no destination
  // is opened.
  if (!in.read(data.data(), static_cast<std::streamsize>(bytes))) return false;
  std::ofstream out(destination, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(bytes));
  out.close();
  // close flushes the stream, so a failed write or flush shows in out's state.
  return static_cast<bool>(out);
}

std::string writeCutShare(const std::string& library, int percent, const std::string& directory) {
  const uint64_t end = loadableEnd(library);
  const std::string copy = (std::filesystem::path(directory) /
                            (std::to_string(percent) + "-" + std::filesystem::path(library).filename().string()))
                               .string();
  // Integer division rounds down: an end of 10000 at 33 % cuts the copy at 3300 bytes.
  if (end == 0 || !writeCutCopy(library, copy, end * static_cast<uint64_t>(percent) / 100)) return "";
  return copy;
}

}  // namespace ume::test
