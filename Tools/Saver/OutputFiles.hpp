// The two files the saver writes: the model file (the replay program's C
// source) and the data file (the payload bytes the program reads back in
// the same order). Every write is flushed, so the files hold every
// completed block even when the process ends without its exit code.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace ume::saver {

class OutputFile {
public:
  OutputFile(std::string directory, std::string fileName);
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  bool close();
  bool isOpen() const { return m_file != nullptr; }
  void setDirectory(const std::string& directory) { m_directory = directory; }
  void setFileName(const std::string& fileName) { m_fileName = fileName; }
  const std::string& directory() const { return m_directory; }
  const std::string& fileName() const { return m_fileName; }
  // Current end of the file, for taking back a refused block's bytes.
  bool position(uint64_t& offset);
  bool truncateTo(uint64_t offset);

protected:
  bool openWithMode(const char* mode);
  // One fwrite and a flush; the messages name what the count means.
  bool writeAndFlush(const void* bytes, size_t elementSize, size_t count, const char* mismatchFormat);
  std::FILE* file() const { return m_file; }

private:
  std::FILE* m_file = nullptr;
  std::string m_directory;
  std::string m_fileName;
};

class ModelFileWriter : public OutputFile {
public:
  ModelFileWriter(std::string directory, std::string fileName);
  // Writes the footer first when the file is open and the footer is on.
  ~ModelFileWriter();

  bool open();
  bool write(const std::string& text);
  bool writeHeader(const std::vector<std::string>& extraIncludes, const std::string& dataFileName);
  bool writeFooter();

  uint8_t writeHeaderFlag = 1;
  uint8_t writeFooterFlag = 1;
};

class DataFileWriter : public OutputFile {
public:
  DataFileWriter(std::string directory, std::string fileName);

  bool open();
  bool write(const void* bytes, size_t elementSize, size_t count);

  uint8_t appendFlag = 0;
};

}  // namespace ume::saver
