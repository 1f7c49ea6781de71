#include "CPU/src/XnnpackSetup.hpp"

#include <dlfcn.h>

#include <cpuinfo.h>
#include <xnnpack.h>

namespace ume::cpu {

namespace {

// xnn_initialize makes cpuinfo build its processor tables, which cpuinfo
// keeps for the life of the process and has no way to free
// (cpuinfo_deinitialize does nothing). cpuinfo is loaded with this library:
// were it unloaded with it, the tables would be lost at every unload of
// this library after a graph was made. Marking it never to be unloaded
// keeps them where cpuinfo can find them, however often this library is
// loaded again.
void keepCpuinfoLoaded() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&cpuinfo_initialize), &info) == 0 || info.dli_fname == nullptr) return;
  // Already loaded: this only takes a reference and marks the library.
  if (void* handle = dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE)) dlclose(handle);
}

}  // namespace

bool initializeXnnpack() {
  static const bool once = [] {
    keepCpuinfoLoaded();
    return true;
  }();
  (void)once;
  // Out of memory is cpuinfo's tables failing to build; cpuinfo keeps that
  // answer for the process, so every later call gives it again.
  return xnn_initialize(nullptr) != xnn_status_out_of_memory;
}

}  // namespace ume::cpu
