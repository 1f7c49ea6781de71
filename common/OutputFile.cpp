#include "common/OutputFile.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <iostream>
#include <vector>

namespace ume {
namespace {

// As many links as the kernel follows before it gives up with ELOOP.
constexpr int kMaxLinks = 40;
// Names taken by other writers are skipped; this many in a row is no chance.
constexpr int kTemporaryAttempts = 100;
// Room for the temporary's own suffix within a file name's length.
constexpr size_t kMaxBaseInTemporary = 64;

int errnoOr(int fallback) { return errno != 0 ? errno : fallback; }

std::string folderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

bool isStandardOutput(const struct stat& named) {
  struct stat out {};
  return fstat(STDOUT_FILENO, &out) == 0 && sameFile(named, out);
}

bool readLink(const std::string& path, std::string& target) {
  std::vector<char> buffer(PATH_MAX);
  for (;;) {
    const ssize_t length = readlink(path.c_str(), buffer.data(), buffer.size());
    if (length < 0) return false;
    if (static_cast<size_t>(length) < buffer.size()) {
      target.assign(buffer.data(), static_cast<size_t>(length));
      return true;
    }
    buffer.resize(buffer.size() * 2);
  }
}

// The path a chain of symbolic links ends at, which need not exist: the file
// is put there, so that the link stays a link. False when the chain cannot be
// followed; opening the path then tells why.
bool followLinks(const std::string& path, std::string& target) {
  target = path;
  for (int hop = 0; hop <= kMaxLinks; ++hop) {
    struct stat info {};
    if (lstat(target.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return true;
    std::string next;
    if (!readLink(target, next) || next.empty()) return false;
    target = next[0] == '/' ? next : folderOf(target) + next;
  }
  return false;
}

std::string base36(unsigned long value) {
  std::string digits;
  do {
    digits.insert(digits.begin(), "0123456789abcdefghijklmnopqrstuvwxyz"[value % 36]);
    value /= 36;
  } while (value != 0);
  return digits;
}

// A new file beside `path`, with a name no other writer holds. Its mode is
// what creating the path itself would give (the umask applies). Where the
// usual name ".<name>.tmp-<pid>-<n>" makes the path too long, a short one
// ".<pid>~<n>" (base 36) is tried; ENAMETOOLONG when that is too long too.
int createTemporary(const std::string& path, std::string& name) {
  static std::atomic<unsigned> counter{0};
  const std::string folder = folderOf(path);
  std::string base = path.substr(folder.size());
  if (base.size() > kMaxBaseInTemporary) base.resize(kMaxBaseInTemporary);
  const auto pid = static_cast<unsigned long>(getpid());
  bool shortName = false;
  for (int attempt = 0; attempt < kTemporaryAttempts; ++attempt) {
    const unsigned n = counter.fetch_add(1);
    if (shortName) {
      name = folder + "." + base36(pid) + "~" + base36(n);
    } else {
      char suffix[64];
      std::snprintf(suffix, sizeof suffix, ".tmp-%lu-%u", pid, n);
      name = folder + "." + base + suffix;
    }
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd >= 0) return fd;
    if (errno == ENAMETOOLONG && !shortName) {
      shortName = true;
      continue;
    }
    if (errno != EEXIST) return -1;
  }
  errno = EEXIST;
  return -1;
}

}  // namespace

OutputFileResult OutputFileWriter::open(const std::string& path, OutputFileMode mode) {
  abandon();
  errno = 0;
  if (mode == OutputFileMode::CreateNew) {
    const OutputFileResult result = openInPlace(path, O_WRONLY | O_CREAT | O_EXCL);
    if (result.written()) m_target = Target::Created;
    return result;
  }
  return openReplacing(path);
}

OutputFileResult OutputFileWriter::openReplacing(const std::string& path) {
  struct stat named {};
  const bool exists = stat(path.c_str(), &named) == 0;
  if (exists) {
    // Opened anew with truncation, the file standard output writes to would
    // be written from its start and then overwritten by the console text.
    if (isStandardOutput(named)) {
      std::cout.flush();
      m_path = path;
      m_target = Target::StandardOutput;
      return {};
    }
    if (!S_ISREG(named.st_mode)) return openInPlace(path, O_WRONLY | O_CREAT | O_TRUNC);
    // A file that may not be written is not replaced either.
    const int probe = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
    if (probe < 0) return fail(OutputFileStatus::NotCreated, errnoOr(EACCES));
    ::close(probe);
  } else if (errno != ENOENT) {
    return fail(OutputFileStatus::NotCreated, errnoOr(EIO));
  }

  std::string target;
  struct stat targetInfo {};
  // A link that cannot be followed by name (a descriptor of /proc naming a
  // deleted file, say) is written through in place.
  if (!followLinks(path, target) ||
      (exists && (stat(target.c_str(), &targetInfo) != 0 || !sameFile(named, targetInfo)))) {
    return openInPlace(path, O_WRONLY | O_CREAT | O_TRUNC);
  }
  errno = 0;
  m_fd = createTemporary(target, m_temporary);
  if (m_fd < 0) {
    const int error = errnoOr(EIO);
    // A file that may be written in a folder that may not: written in place.
    if (exists && (error == EACCES || error == EPERM)) return openInPlace(path, O_WRONLY | O_TRUNC);
    // No temporary name fits beside a path this long: written in place.
    if (error == ENAMETOOLONG) return openInPlace(path, O_WRONLY | O_CREAT | O_TRUNC);
    return fail(OutputFileStatus::NotCreated, error);
  }
  // The temporary is this writer's from now on: an abandon, a throw from the
  // copy below included, removes it.
  m_target = Target::Temporary;
  m_path = target;
  if (exists) {
    // The file keeps its owner where this process may give it, and its mode.
    if (named.st_uid != geteuid() || named.st_gid != getegid()) {
      [[maybe_unused]] const int ignored = fchown(m_fd, named.st_uid, named.st_gid);
    }
    if (fchmod(m_fd, named.st_mode & 07777) != 0) return fail(OutputFileStatus::NotCreated, errnoOr(EPERM));
  }
  return {};
}

OutputFileResult OutputFileWriter::openInPlace(const std::string& path, int flags) {
  errno = 0;
  m_fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NOCTTY, 0666);
  if (m_fd < 0) return fail(OutputFileStatus::NotCreated, errnoOr(EIO));
  struct stat opened {};
  m_regular = fstat(m_fd, &opened) == 0 && S_ISREG(opened.st_mode);
  m_device = opened.st_dev;
  m_inode = opened.st_ino;
  m_path = path;
  m_target = Target::InPlace;
  return {};
}

OutputFileResult OutputFileWriter::write(const void* data, size_t size) {
  if (!isOpen()) return {OutputFileStatus::NotWritten, EBADF};
  errno = 0;
  if (m_target == Target::StandardOutput) {
    if (size != 0 && std::fwrite(data, 1, size, stdout) != size) {
      return fail(OutputFileStatus::NotWritten, errnoOr(EIO));
    }
    return {};
  }
  const auto* bytes = static_cast<const char*>(data);
  while (size != 0) {
    const ssize_t done = ::write(m_fd, bytes, size);
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) return fail(OutputFileStatus::NotWritten, done < 0 ? errnoOr(EIO) : EIO);
    bytes += done;
    size -= static_cast<size_t>(done);
  }
  return {};
}

OutputFileResult OutputFileWriter::commit() {
  if (!isOpen()) return {OutputFileStatus::NotWritten, EBADF};
  errno = 0;
  if (m_target == Target::StandardOutput) {
    if (std::fflush(stdout) != 0) return fail(OutputFileStatus::NotWritten, errnoOr(EIO));
    m_target = Target::None;
    return {};
  }
  const int closed = ::close(m_fd);
  m_fd = -1;
  if (closed != 0) return fail(OutputFileStatus::NotWritten, errnoOr(EIO));
  if (m_target == Target::Temporary && std::rename(m_temporary.c_str(), m_path.c_str()) != 0) {
    return fail(OutputFileStatus::NotWritten, errnoOr(EIO));
  }
  m_target = Target::None;
  return {};
}

void OutputFileWriter::abandon() {
  if (m_fd >= 0) ::close(m_fd);
  m_fd = -1;
  if (m_target == Target::Temporary) {
    ::unlink(m_temporary.c_str());
  } else if (m_target == Target::InPlace || m_target == Target::Created) {
    removeOwnFile();
  }
  m_target = Target::None;
}

OutputFileResult OutputFileWriter::fail(OutputFileStatus status, int error) {
  abandon();
  return {status, error};
}

// A partial regular file written in place is removed only while the path
// still names it, not a link to it or a file put there since.
void OutputFileWriter::removeOwnFile() {
  struct stat named {};
  if (m_regular && lstat(m_path.c_str(), &named) == 0 && S_ISREG(named.st_mode) && named.st_dev == m_device &&
      named.st_ino == m_inode) {
    ::unlink(m_path.c_str());
  }
  m_regular = false;
}

OutputFileResult writeOutputFile(const std::string& path, const void* data, size_t size, OutputFileMode mode) {
  OutputFileWriter writer;
  OutputFileResult result = writer.open(path, mode);
  if (result.written()) result = writer.write(data, size);
  if (result.written()) result = writer.commit();
  return result;
}

}  // namespace ume
