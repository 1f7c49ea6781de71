#include "Tools/Saver/OutputFiles.hpp"

#include <unistd.h>

#include <utility>

#include "Tools/Saver/ProgramFrame.hpp"
#include "Tools/Saver/SaverLog.hpp"
#include "Tools/Saver/SaverPlatform.hpp"

namespace ume::saver {

OutputFile::OutputFile(std::string directory, std::string fileName)
    : m_directory(std::move(directory)), m_fileName(std::move(fileName)) {}

OutputFile::~OutputFile() {
  if (m_file != nullptr && std::fclose(m_file) != 0) saverLog(UME_LOG_LEVEL_ERROR, "Failed to close the file");
}

bool OutputFile::openWithMode(const char* mode) {
  if (m_file != nullptr) {
    saverLog(UME_LOG_LEVEL_ERROR, "File has already been opened");
    return false;
  }
  if (pal::pathExists(m_directory)) {
    if (!pal::isDirectory(m_directory)) {
      saverLog(UME_LOG_LEVEL_ERROR, "%s already exists", m_directory.c_str());
      return false;
    }
  } else if (!pal::Directory::create(m_directory)) {
    saverLog(UME_LOG_LEVEL_ERROR, "Could not create directory, pal::Directory::create failed");
    return false;
  }
  if (!m_directory.empty() && m_directory.back() != pal::pathSeparator()) m_directory.push_back(pal::pathSeparator());
  m_file = std::fopen((m_directory + m_fileName).c_str(), mode);
  if (m_file == nullptr) {
    saverLog(UME_LOG_LEVEL_ERROR, "Could not open file: %s", m_fileName.c_str());
    return false;
  }
  return true;
}

bool OutputFile::close() {
  if (m_file == nullptr) {
    saverLog(UME_LOG_LEVEL_ERROR, "Could not close file, FILE* is NULL");
    return false;
  }
  if (std::fclose(m_file) != 0) {
    // The stream is gone whatever fclose reports; keeping it would only
    // invite a second close of a freed stream.
    m_file = nullptr;
    saverLog(UME_LOG_LEVEL_ERROR, "Failed to close the file");
    return false;
  }
  m_file = nullptr;
  return true;
}

bool OutputFile::writeAndFlush(const void* bytes, size_t elementSize, size_t count, const char* mismatchFormat) {
  if (m_file == nullptr) {
    saverLog(UME_LOG_LEVEL_ERROR, "Could not write data, FILE* is NULL");
    return false;
  }
  const size_t written = count == 0 ? 0 : std::fwrite(bytes, elementSize, count, m_file);
  if (written != count) {
    saverLog(UME_LOG_LEVEL_ERROR, mismatchFormat, static_cast<long>(written), static_cast<long>(count));
    return false;
  }
  if (std::fflush(m_file) != 0) {
    saverLog(UME_LOG_LEVEL_ERROR, "Failed to flush the file stream");
    return false;
  }
  return true;
}

ModelFileWriter::ModelFileWriter(std::string directory, std::string fileName)
    : OutputFile(std::move(directory), std::move(fileName)) {}

ModelFileWriter::~ModelFileWriter() {
  if (isOpen()) writeFooter();
}

bool ModelFileWriter::open() { return openWithMode(writeHeaderFlag ? "wb" : "ab"); }

bool ModelFileWriter::write(const std::string& text) {
  // A block reaches the file whole or not at all: a write that fails part
  // way is cut off again, so that a retried call is not preceded by a torn
  // copy of itself.
  uint64_t mark = 0;
  const bool marked = position(mark);
  if (writeAndFlush(text.data(), 1, text.size(),
                    "Size of string written(%ld) does not match size of original string(%ld)")) {
    return true;
  }
  if (marked && !truncateTo(mark)) {
    saverLog(UME_LOG_LEVEL_ERROR, "Could not take back a partly written block; the program file is torn");
  }
  return false;
}

bool ModelFileWriter::writeHeader(const std::vector<std::string>& extraIncludes, const std::string& dataFileName) {
  if (!writeHeaderFlag) return true;
  return write(programHeader(extraIncludes, dataFileName));
}

bool ModelFileWriter::writeFooter() {
  if (!writeFooterFlag) return true;
  return write(programFooter());
}

DataFileWriter::DataFileWriter(std::string directory, std::string fileName)
    : OutputFile(std::move(directory), std::move(fileName)) {}

bool DataFileWriter::open() { return openWithMode(appendFlag ? "ab" : "wb"); }

bool DataFileWriter::write(const void* bytes, size_t elementSize, size_t count) {
  return writeAndFlush(bytes, elementSize, count,
                       "Number of elements written(%ld) does not match number of elements requested(%ld)");
}

bool OutputFile::position(uint64_t& offset) {
  // Payload is only ever appended: the end is the position, whatever a
  // C library reports for a stream opened for appending.
  if (file() == nullptr || std::fseek(file(), 0, SEEK_END) != 0) return false;
  const long at = std::ftell(file());
  if (at < 0) return false;
  offset = static_cast<uint64_t>(at);
  return true;
}

bool OutputFile::truncateTo(uint64_t offset) {
  if (file() == nullptr || std::fflush(file()) != 0) return false;
  if (::ftruncate(::fileno(file()), static_cast<off_t>(offset)) != 0) return false;
  // Append mode writes at the end anyway; "wb" needs the position moved back.
  return std::fseek(file(), static_cast<long>(offset), SEEK_SET) == 0;
}

}  // namespace ume::saver
