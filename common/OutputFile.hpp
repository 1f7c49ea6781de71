// Writing an output file so that a failure is seen and loses nothing: the
// bytes are flushed and the file closed before success is reported. A regular
// file is written to a temporary file beside it and renamed over the path only
// then, so that a failed run leaves the output an earlier run wrote, and runs
// at once into one path each leave a whole file. A device, a pipe, the file
// standard output writes to and a path too long for any temporary name beside
// it are written in place.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

namespace ume {

enum class OutputFileMode {
  Replace,    // create, or replace what is there
  CreateNew,  // create only; an existing name fails with EEXIST
};

enum class OutputFileStatus { Written, NotCreated, NotWritten };

struct OutputFileResult {
  OutputFileStatus status = OutputFileStatus::Written;
  int error = 0;  // errno of the step that failed

  bool written() const { return status == OutputFileStatus::Written; }
};

// One output file written in pieces. Nothing shows at the path before
// commit; a write that fails ends the file at once (its temporary is
// removed) and isOpen() turns false. What is not committed is abandoned.
class OutputFileWriter {
public:
  OutputFileWriter() = default;
  ~OutputFileWriter() { abandon(); }
  OutputFileWriter(const OutputFileWriter&) = delete;
  OutputFileWriter& operator=(const OutputFileWriter&) = delete;

  // A path that is a symbolic link writes the file the link names; the link
  // stays. An existing file keeps its permissions, and one that may not be
  // written is refused as it would be when opened for writing.
  OutputFileResult open(const std::string& path, OutputFileMode mode = OutputFileMode::Replace);
  OutputFileResult write(const void* data, size_t size);
  // Flushes, closes and puts the file in place.
  OutputFileResult commit();
  // Closes and removes what this writer made, and nothing else.
  void abandon();

  bool isOpen() const { return m_target != Target::None; }

private:
  enum class Target {
    None,
    Temporary,       // renamed over m_path at commit
    InPlace,         // a device, a pipe, or a regular file in a folder that may not be written
    StandardOutput,  // the path is the file standard output writes to
    Created,         // CreateNew: the file itself, made by this writer
  };

  OutputFileResult openReplacing(const std::string& path);
  OutputFileResult openInPlace(const std::string& path, int flags);
  OutputFileResult fail(OutputFileStatus status, int error);
  void removeOwnFile();

  Target m_target = Target::None;
  int m_fd = -1;
  std::string m_path;       // the file that gets the bytes in the end
  std::string m_temporary;  // Target::Temporary only
  // Device and inode of a regular file written in place, so that a failure
  // removes it only while the path still names it.
  bool m_regular = false;
  dev_t m_device = 0;
  ino_t m_inode = 0;
};

// The whole file at once, as a writer's open, write and commit.
OutputFileResult writeOutputFile(const std::string& path, const void* data, size_t size,
                                 OutputFileMode mode = OutputFileMode::Replace);

}  // namespace ume
