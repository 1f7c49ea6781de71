#include "FlatBufferReaderUtil.hpp"

#include <algorithm>

#include "ReaderLog.hpp"

namespace ume::profiling {
namespace {

// Every table starts with the 4-byte offset to its vtable, so a chunk in
// which each table is stored once holds at most a quarter of its size in
// tables. The verifier counts a table each time a reference reaches it: a
// higher count means sub-tables are shared, and sharing level after level
// multiplies the events a few bytes decode to.
constexpr size_t kTableHeaderBytes = 4;

bool verifies(const std::vector<uint8_t>& buffer, size_t maxTables) {
  flatbuffers::Verifier::Options options;
  options.max_tables = static_cast<flatbuffers::uoffset_t>(std::min<size_t>(maxTables, options.max_tables));
  flatbuffers::Verifier verifier(buffer.data(), buffer.size(), options);
  return log::VerifyProfileLogBuffer(verifier);
}

}  // namespace

size_t FlatBufferReaderUtil::maxTablesHeldBy(size_t chunkSize) { return chunkSize / kTableHeaderBytes; }

bool FlatBufferReaderUtil::verifyBuffer(ChunkBuffer buffer) {
  // The verifier asserts on sizes it cannot represent; refuse them first.
  if (!buffer || buffer->size() > kMaxChunkSize) {
    readerLog(kReaderLogError, "Corrupted flatbuffer binary stream");
    return false;
  }
  const size_t maxTables = maxTablesHeldBy(buffer->size());
  if (!verifies(*buffer, maxTables)) {
    // Sound apart from its table count: say so, the log was not damaged but made to expand.
    if (verifies(*buffer, flatbuffers::Verifier::Options().max_tables)) {
      readerLog(kReaderLogError,
                "Profiling log chunk of %zu bytes shares sub-tables: it reaches more than the %zu tables it can "
                "hold and would expand without bound",
                buffer->size(), maxTables);
    } else {
      readerLog(kReaderLogError, "Corrupted flatbuffer binary stream");
    }
    return false;
  }
  m_root = log::GetProfileLog(buffer->data());
  if (!m_headerTaken && m_root->header() != nullptr) {
    m_header = m_root->header();
    m_headerTaken = true;
  }
  m_messages = m_root->messages();
  m_messageCounter = 0;
  return true;
}

void FlatBufferReaderUtil::releaseChunk() {
  m_root = nullptr;
  m_header = nullptr;
  m_messages = nullptr;
  m_messageCounter = 0;
}

const log::ProfileLogMessage* FlatBufferReaderUtil::getNextMessage() {
  if (m_messages != nullptr && m_messageCounter < m_messages->size()) {
    return m_messages->Get(static_cast<flatbuffers::uoffset_t>(m_messageCounter++));
  }
  readerLog(kReaderLogDetail, "profiling::FlatBufferReaderUtil no more messages! (Message Counter: %d)",
            static_cast<int>(m_messageCounter));
  return nullptr;
}

}  // namespace ume::profiling
