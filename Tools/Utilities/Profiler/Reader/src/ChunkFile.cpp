#include "ChunkFile.hpp"

#include <sys/stat.h>

#include <algorithm>

namespace ume::profiling {

ChunkFile::~ChunkFile() { close(); }

bool ChunkFile::open(const char* path) {
  close();
  m_file = std::fopen(path, "rb");
  if (m_file == nullptr) return false;
  struct stat info {};
  m_sizeKnown = fstat(fileno(m_file), &info) == 0 && S_ISREG(info.st_mode);
  m_remaining = m_sizeKnown ? static_cast<uint64_t>(info.st_size) : 0;
  return true;
}

void ChunkFile::close() {
  if (m_file != nullptr) std::fclose(m_file);
  m_file = nullptr;
}

ChunkStatus ChunkFile::next(std::shared_ptr<std::vector<uint8_t>>& chunk, uint64_t maxChunkSize) {
  uint8_t sizeBytes[4];
  const size_t got = std::fread(sizeBytes, 1, sizeof sizeBytes, m_file);
  if (got < sizeof sizeBytes) {
    if (std::ferror(m_file)) return ChunkStatus::ReadError;
    return ChunkStatus::EndOfFile;  // a partial size word ends the log
  }
  m_remaining = m_remaining >= got ? m_remaining - got : 0;
  const uint32_t size = uint32_t(sizeBytes[0]) | uint32_t(sizeBytes[1]) << 8 | uint32_t(sizeBytes[2]) << 16 |
                        uint32_t(sizeBytes[3]) << 24;
  if (size > maxChunkSize || (m_sizeKnown && size > m_remaining)) return ChunkStatus::Corrupt;

  auto bytes = std::make_shared<std::vector<uint8_t>>();
  if (m_sizeKnown) {
    bytes->resize(size);
    // The file may have shrunk since it was measured: bytes not read are never used.
    if (std::fread(bytes->data(), 1, size, m_file) != size) {
      return std::ferror(m_file) ? ChunkStatus::ReadError : ChunkStatus::Corrupt;
    }
    m_remaining -= size;
  } else if (!readFromUnsizedFile(*bytes, size)) {
    return std::ferror(m_file) ? ChunkStatus::ReadError : ChunkStatus::Corrupt;
  }
  chunk = std::move(bytes);
  return ChunkStatus::Read;
}

// A pipe or device announces no size: grow the buffer with what arrives, so
// memory follows the data actually read, not the announced size.
bool ChunkFile::readFromUnsizedFile(std::vector<uint8_t>& bytes, uint32_t size) {
  constexpr size_t kStep = 1 << 20;
  while (bytes.size() < size) {
    const size_t offset = bytes.size();
    const size_t want = std::min<size_t>(kStep, size - offset);
    bytes.resize(offset + want);
    const size_t got = std::fread(bytes.data() + offset, 1, want, m_file);
    if (got < want) return false;
  }
  bytes.shrink_to_fit();
  return true;
}

}  // namespace ume::profiling
