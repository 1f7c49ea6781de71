// Reading the chunks of a profiling log file: a little-endian uint32 size,
// then that many bytes. The announced size is never trusted: a chunk that
// is larger than what is left of the file, or than a buffer may be, is
// refused before anything is allocated for it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

namespace ume::profiling {

// ReadError: the file could not be read (a directory, an I/O error), which
// is not its end.
enum class ChunkStatus { Read, EndOfFile, Corrupt, ReadError };

class ChunkFile {
public:
  ~ChunkFile();
  bool open(const char* path);
  void close();
  // Reads the next chunk into a buffer of exactly its size. EndOfFile at a
  // chunk boundary or inside the four size bytes.
  ChunkStatus next(std::shared_ptr<std::vector<uint8_t>>& chunk, uint64_t maxChunkSize);

private:
  bool readFromUnsizedFile(std::vector<uint8_t>& bytes, uint32_t size);

  std::FILE* m_file = nullptr;
  bool m_sizeKnown = false;
  uint64_t m_remaining = 0;  // bytes left in the file, when its size is known
};

}  // namespace ume::profiling
