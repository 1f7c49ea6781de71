#include "FlatBufferReaderUtil.hpp"

#include "ReaderLog.hpp"

namespace ume::profiling {

bool FlatBufferReaderUtil::verifyBuffer(ChunkBuffer buffer) {
  // The verifier asserts on sizes it cannot represent; refuse them first.
  if (!buffer || buffer->size() > kMaxChunkSize) {
    readerLog(kReaderLogError, "Corrupted flatbuffer binary stream");
    return false;
  }
  flatbuffers::Verifier verifier(buffer->data(), buffer->size());
  if (!log::VerifyProfileLogBuffer(verifier)) {
    readerLog(kReaderLogError, "Corrupted flatbuffer binary stream");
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
