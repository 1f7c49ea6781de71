#include "common/SharedObjectFile.hpp"

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace ume {

namespace {

// The ELF records of this build's own class: the loader takes no other.
template <size_t PointerBytes>
struct ElfRecords;
template <>
struct ElfRecords<8> {
  using Header = Elf64_Ehdr;
  using ProgramHeader = Elf64_Phdr;
};
template <>
struct ElfRecords<4> {
  using Header = Elf32_Ehdr;
  using ProgramHeader = Elf32_Phdr;
};
using Elf = ElfRecords<sizeof(void*)>;

constexpr unsigned char kClass = sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32;

constexpr unsigned char kByteOrder = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? ELFDATA2LSB : ELFDATA2MSB;

class FileDescriptor {
public:
  explicit FileDescriptor(int fd) : m_fd(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (m_fd >= 0) close(m_fd);
  }
  int get() const { return m_fd; }

private:
  int m_fd;
};

// Exactly `size` bytes at `offset`; false on an error or a short read.
bool readAt(int fd, void* buffer, size_t size, uint64_t offset) {
  auto* bytes = static_cast<unsigned char*>(buffer);
  while (size > 0) {
    const ssize_t got = pread(fd, bytes, size, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    bytes += got;
    size -= static_cast<size_t>(got);
    offset += static_cast<uint64_t>(got);
  }
  return true;
}

// [offset, offset + size) lies in a file of fileSize bytes; no sum can wrap.
bool inside(uint64_t offset, uint64_t size, uint64_t fileSize) {
  return offset <= fileSize && size <= fileSize - offset;
}

bool isLoadableSharedObject(int fd) {
  struct stat info {};
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 0) return false;
  const auto fileSize = static_cast<uint64_t>(info.st_size);
  Elf::Header header{};
  if (!readAt(fd, &header, sizeof header, 0)) return false;
  if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != kClass ||
      header.e_ident[EI_DATA] != kByteOrder || header.e_ident[EI_VERSION] != EV_CURRENT || header.e_type != ET_DYN ||
      header.e_phentsize != sizeof(Elf::ProgramHeader) || header.e_phnum == 0) {
    return false;
  }
  if (!inside(header.e_phoff, uint64_t{header.e_phnum} * sizeof(Elf::ProgramHeader), fileSize)) return false;
  // One header at a time: nothing is allocated for a count the file chose.
  for (uint64_t i = 0; i < header.e_phnum; ++i) {
    Elf::ProgramHeader segment{};
    if (!readAt(fd, &segment, sizeof segment, header.e_phoff + i * sizeof segment)) return false;
    if (segment.p_type == PT_LOAD && segment.p_filesz != 0 && !inside(segment.p_offset, segment.p_filesz, fileSize)) {
      return false;
    }
  }
  return true;
}

}  // namespace

bool isTruncatedOrNotSharedObject(const std::string& path) {
  if (path.find('/') == std::string::npos) return false;
  // O_NONBLOCK: a FIFO at the path must not wait here for a writer.
  const FileDescriptor file(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (file.get() < 0) return false;
  return !isLoadableSharedObject(file.get());
}

}  // namespace ume
