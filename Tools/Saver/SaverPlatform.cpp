/*
 * Thin POSIX wrappers: existence and directory checks through stat, single-level mkdir, and the
 * reentrant localtime_r and gmtime_r conversions.
 */
#include "Tools/Saver/SaverPlatform.hpp"

#include <sys/stat.h>
#include <sys/types.h>

namespace ume::saver::pal {

bool pathExists(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

bool isDirectory(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool Directory::create(const std::string& path) {
  // An existing path succeeds only when it is already a directory; mkdir's 0777 is further reduced
  // by the process umask.
  if (pathExists(path)) return isDirectory(path);
  return ::mkdir(path.c_str(), 0777) == 0;
}

bool localTime(std::time_t seconds, std::tm* out) { return ::localtime_r(&seconds, out) != nullptr; }

bool utcTime(std::time_t seconds, std::tm* out) { return ::gmtime_r(&seconds, out) != nullptr; }

}  // namespace ume::saver::pal
