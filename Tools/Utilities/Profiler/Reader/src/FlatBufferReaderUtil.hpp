// The view of one verified chunk of a profiling log: its root, the log's
// header and the cursor over the chunk's messages.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "ProfileLog_generated.h"

namespace ume::profiling {

using ChunkBuffer = std::shared_ptr<const std::vector<uint8_t>>;

class FlatBufferReaderUtil {
public:
  // Chunks must stay below the largest buffer the verifier accepts.
  static constexpr uint64_t kMaxChunkSize = FLATBUFFERS_MAX_BUFFER_SIZE - 1;

  FlatBufferReaderUtil() = default;
  virtual ~FlatBufferReaderUtil() = default;

  // The most tables a chunk of this size holds when none is shared; the
  // verifier reaches no more than these.
  static size_t maxTablesHeldBy(size_t chunkSize);

  // Verifies the chunk as a ProfileLog buffer and, on success, views it.
  // The view points into the caller's buffer: the caller keeps the buffer
  // alive until releaseChunk.
  bool verifyBuffer(ChunkBuffer buffer);
  // Forgets every pointer into the current chunk.
  void releaseChunk();

  // The first header of the log, while the chunk that carries it is viewed.
  const log::ProfileLogHeader* getHeader() const { return m_header; }
  // The next message of the current chunk, or null when none is left.
  const log::ProfileLogMessage* getNextMessage();

private:
  const log::ProfileLog* m_root = nullptr;
  const log::ProfileLogHeader* m_header = nullptr;
  const flatbuffers::Vector<flatbuffers::Offset<log::ProfileLogMessage>>* m_messages = nullptr;
  uint64_t m_messageCounter = 0;
  bool m_headerTaken = false;  // later chunks' headers are ignored
};

}  // namespace ume::profiling
