#include "Tools/Saver/RecordedBlock.hpp"

#include "Tools/Saver/SaverLog.hpp"

namespace ume::saver {

namespace {
// Every block line starts with the three blanks of main's body.
constexpr int kBlockIndent = 3;
}  // namespace

RecordedBlock::RecordedBlock(Saver& saver, uint64_t collisionCode, uint64_t writeFailed)
    : m_saver(saver), m_stream(kBlockIndent), m_collisionCode(collisionCode), m_writeFailed(writeFailed) {
  m_haveMark = m_saver.dataFile().position(m_dataMark);
}

RecordedBlock::~RecordedBlock() {
  if (m_committed || !m_haveMark) return;
  uint64_t end = 0;
  if (!m_saver.dataFile().position(end) || end == m_dataMark) return;
  if (!m_saver.dataFile().truncateTo(m_dataMark)) {
    saverLog(UME_LOG_LEVEL_ERROR, "Could not take back the payload of a refused call; the data file is out of step");
  }
}

uint64_t RecordedBlock::finish(const std::string& member, const std::vector<std::string>& args, uint64_t success) {
  m_stream.writeApiCall("VALIDATE", "error", "interface", member, args);
  return finishWithoutCall(success);
}

uint64_t RecordedBlock::finishWithoutCall(uint64_t success) {
  if (const std::string* clash = m_saver.findEmitted(m_stream.declaredNames())) {
    saverLog(UME_LOG_LEVEL_ERROR, "The replay program already declares %s; the call is not recorded", clash->c_str());
    return m_collisionCode;
  }
  // The names count as declared before the write, so that nothing can
  // fail between a written block and its names.
  const std::string text = m_stream.str(true);
  m_saver.addEmitted(m_stream.declaredNames());
  if (!m_saver.writeModelText(text)) {
    m_saver.removeEmitted(m_stream.declaredNames());
    return m_writeFailed;
  }
  m_committed = true;
  m_saver.noteBlockWritten();
  return success;
}

}  // namespace ume::saver
