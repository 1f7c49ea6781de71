// Writing a whole output file so that a failure is seen: the bytes are
// flushed and the file closed before success is reported, and a file left
// partial is removed, so that it cannot pass for a result.
#pragma once

#include <cstddef>
#include <string>

namespace ume {

enum class OutputFileMode {
  Replace,    // create, or truncate what is there
  CreateNew,  // create only; an existing name fails with EEXIST
};

enum class OutputFileStatus { Written, NotCreated, NotWritten };

struct OutputFileResult {
  OutputFileStatus status = OutputFileStatus::Written;
  int error = 0;  // errno of the step that failed

  bool written() const { return status == OutputFileStatus::Written; }
};

// A device or pipe named by the path is written as it is and never removed.
OutputFileResult writeOutputFile(const std::string& path, const void* data, size_t size,
                                 OutputFileMode mode = OutputFileMode::Replace);

}  // namespace ume
