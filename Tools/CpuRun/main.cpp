// Loads a backend library by path, the way applications do, and reports
// its provider record.
#include <dlfcn.h>

#include <cstdio>

#include "api/Ume.h"

namespace {

void printVersion(const char* label, const Ume_Version_t& v) {
  std::printf("  %-16s %u.%u.%u\n", label, v.major, v.minor, v.patch);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <path to backend library>\n", argv[0]);
    return 2;
  }
  void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    std::fprintf(stderr, "cannot load %s: %s\n", argv[1], dlerror());
    return 1;
  }
  auto getProviders = reinterpret_cast<UmeInterface_GetProvidersFn_t>(dlsym(library, "UmeInterface_getProviders"));
  const UmeInterface_t** providers = nullptr;
  uint32_t count = 0;
  if (getProviders == nullptr || getProviders(&providers, &count) != UME_SUCCESS) {
    std::fprintf(stderr, "%s has no usable UmeInterface_getProviders\n", argv[1]);
    dlclose(library);
    return 1;
  }
  for (uint32_t i = 0; i < count; ++i) {
    const UmeInterface_t& p = *providers[i];
    std::printf("provider %u: %s\n  backend id       %u\n", i, p.providerName, p.backendId);
    printVersion("core API", p.apiVersion.coreApiVersion);
    printVersion("backend API", p.apiVersion.backendApiVersion);
  }
  dlclose(library);
  return 0;
}
