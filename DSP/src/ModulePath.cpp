/*
 * Finds where this shared library sits on disk by asking the dynamic loader which loaded module
 * holds one of this library's own functions, then trims the file name off; joinDirectory builds
 * file paths under that directory.
 */
#include "DSP/src/ModulePath.hpp"

#include <dlfcn.h>

#include "DSP/src/DspLog.hpp"

namespace ume::dsp {

bool getModulePathFromAddress(const void* address, std::string& path) {
  path.clear();
  if (address == nullptr) return false;
  Dl_info info{};
  // dladdr takes no reference on the module.
  if (dladdr(address, &info) == 0 || info.dli_fname == nullptr || info.dli_fname[0] == '\0') return false;
  path = info.dli_fname;
  return true;
}

std::string getThisLibraryDirectory() {
  std::string path;
  if (!getModulePathFromAddress(reinterpret_cast<const void*>(&getThisLibraryDirectory), path) ||
      path.find('/') == std::string::npos) {
    UME_DSP_LOGE("Failed to get library path from the function pointer.\n");
    return {};
  }
  // rfind keeps everything up to and including the last slash, so "/a/b/libx.so" gives "/a/b/".
  return path.substr(0, path.rfind('/') + 1);
}

std::string joinDirectory(const std::string& directory, const std::string& name) {
  if (directory.empty()) return name;
  const char last = directory.back();
  return last == '/' || last == '\\' ? directory + name : directory + "/" + name;
}

}  // namespace ume::dsp
