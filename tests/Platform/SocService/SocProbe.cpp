// A stand-in for the CPU backend library: a shared library carrying the
// SoC utility, so that the service library is looked for beside it.
#include <cstring>

#include "common/soc/CpuSocUtility.hpp"
#include "common/soc/SocServiceLibrary.hpp"

extern "C" __attribute__((visibility("default"))) int probeIsPlatformSupported() {
  return ume::cpu::isPlatformSupported() ? 1 : 0;
}

extern "C" __attribute__((visibility("default"))) void probeModuleDirectory(char* out, unsigned long size) {
  const std::string directory = ume::soc::thisModuleDirectory();
  std::strncpy(out, directory.c_str(), size - 1);
  out[size - 1] = '\0';
}
