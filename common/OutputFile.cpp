#include "common/OutputFile.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

namespace ume {
namespace {

// The errno of a failed stream call; EIO when the C library left none.
int lastError() { return errno != 0 ? errno : EIO; }

// Removes the path only when it still names the regular file that was
// written, not a link to it or a file put there since.
void removePartial(const std::string& path, const struct stat& written) {
  struct stat named {};
  if (lstat(path.c_str(), &named) == 0 && S_ISREG(named.st_mode) && named.st_dev == written.st_dev &&
      named.st_ino == written.st_ino) {
    std::remove(path.c_str());
  }
}

}  // namespace

OutputFileResult writeOutputFile(const std::string& path, const void* data, size_t size, OutputFileMode mode) {
  errno = 0;
  std::FILE* file = std::fopen(path.c_str(), mode == OutputFileMode::CreateNew ? "wbx" : "wb");
  if (file == nullptr) return {OutputFileStatus::NotCreated, lastError()};
  struct stat opened {};
  const bool regular = fstat(fileno(file), &opened) == 0 && S_ISREG(opened.st_mode);
  int error = 0;
  // Below the stream's buffer size nothing reaches the file before the
  // flush: only the flush and the close can tell that it did not.
  if (size != 0 && std::fwrite(data, 1, size, file) != size) error = lastError();
  if (error == 0 && std::fflush(file) != 0) error = lastError();
  if (std::fclose(file) != 0 && error == 0) error = lastError();
  if (error == 0) return {};
  if (regular) removePartial(path, opened);
  return {OutputFileStatus::NotWritten, error};
}

}  // namespace ume
