// One recorded call: its block of text and the payload it appends. The block
// reaches the model file in one write; when the call is refused or that
// write fails, the payload appended since the block began is cut off the
// data file again, so the replay's freads stay in step with its data.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Tools/Saver/CodeStream.hpp"
#include "Tools/Saver/Saver.hpp"

namespace ume::saver {

class RecordedBlock {
public:
  // collisionCode: the family's argument code, for a block that would
  // declare an identifier again; writeFailed: its code for a refused write.
  RecordedBlock(Saver& saver, uint64_t collisionCode, uint64_t writeFailed);
  ~RecordedBlock();
  RecordedBlock(const RecordedBlock&) = delete;
  RecordedBlock& operator=(const RecordedBlock&) = delete;

  CodeStream& stream() { return m_stream; }
  // Writes the call line and the block; success on a good write, else the
  // failure code (and the block's payload is taken back).
  uint64_t finish(const std::string& member, const std::vector<std::string>& args, uint64_t success = 0);
  // The same for a block whose call line the recorder already wrote.
  uint64_t finishWithoutCall(uint64_t success = 0);

private:
  Saver& m_saver;
  CodeStream m_stream;
  uint64_t m_collisionCode;
  uint64_t m_writeFailed;
  uint64_t m_dataMark = 0;
  bool m_haveMark = false;
  bool m_committed = false;
};

}  // namespace ume::saver
