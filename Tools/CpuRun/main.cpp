// Loads a backend library by path, the way applications do, and reports
// its provider record.
#include <dlfcn.h>

#include <cstdio>

#include "api/Ume.h"

namespace {

void printVersion(const char* label, const Ume_Version_t& v) {
  std::printf("  %-16s %u.%u.%u\n", label, v.major, v.minor, v.patch);
}

// The first entry this tool calls that the table leaves null, or null when
// every one is there. Calling a null entry would jump to address 0, so a
// provider is only driven with all of them.
const char* missingEntry(const UME_INTERFACE_VER_TYPE& api) {
  const struct {
    const char* name;
    bool present;
  } entries[] = {
      {"backendCreate", api.backendCreate != nullptr},
      {"backendGetSupportedOperations", api.backendGetSupportedOperations != nullptr},
      {"contextCreate", api.contextCreate != nullptr},
      {"graphCreate", api.graphCreate != nullptr},
      {"backendFree", api.backendFree != nullptr},
      {"errorGetMessage", api.errorGetMessage != nullptr},
  };
  for (const auto& entry : entries) {
    if (!entry.present) return entry.name;
  }
  return nullptr;
}

const char* statusText(const UME_INTERFACE_VER_TYPE& api, Ume_ErrorHandle_t status) {
  const char* text = nullptr;
  // text is used only when the call succeeds; otherwise a fixed fallback is printed.
  return api.errorGetMessage(status, &text) == UME_SUCCESS ? text : "unknown status";
}

// Brings a backend, a context and a graph up through the table and frees
// them again, reporting what the backend offers.
int exerciseBackend(const UmeInterface_t& provider) {
  const UME_INTERFACE_VER_TYPE& api = provider.UME_INTERFACE_VER_NAME;
  Ume_BackendHandle_t backend = 0;
  Ume_ErrorHandle_t status = api.backendCreate(0, nullptr, &backend);
  if (status != UME_SUCCESS) {
    std::fprintf(stderr, "backendCreate: %s\n", statusText(api, status));
    return 1;
  }
  uint32_t numOps = 0;
  const UmeBackend_OperationName_t* ops = nullptr;
  // From here on, each step runs only if every earlier one succeeded, so the first failure skips
  // the rest while the backend is still freed.
  status = api.backendGetSupportedOperations(backend, &numOps, &ops);
  if (status == UME_SUCCESS) std::printf("  supported ops    %u\n", numOps);
  Ume_ContextHandle_t context = 0;
  Ume_GraphHandle_t graph = 0;
  if (status == UME_SUCCESS) status = api.contextCreate(backend, 0, nullptr, &context);
  if (status == UME_SUCCESS) status = api.graphCreate(context, "main", nullptr, &graph);
  if (status == UME_SUCCESS) std::printf("  backend, context and graph created\n");
  const Ume_ErrorHandle_t freed = api.backendFree(backend);
  // The first error wins: an earlier failure is reported in place of the free's status.
  if (status == UME_SUCCESS) status = freed;
  if (status != UME_SUCCESS) {
    std::fprintf(stderr, "backend road: %s\n", statusText(api, status));
    return 1;
  }
  return 0;
}

}  // namespace

// Exit status is 2 for bad usage, 1 if loading fails or any provider fails, and 0 only when every
// provider passes.
int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <path to backend library>\n", argv[0]);
    return 2;
  }
  // RTLD_NOW resolves every symbol at load, so unresolved ones fail here rather than mid-run.
  // RTLD_LOCAL keeps the library's symbols from serving later loads.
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
  // A count of zero with a null list is accepted, because the loop never reads the list.
  if (count > 0 && providers == nullptr) {
    std::fprintf(stderr, "%s lists %u providers but hands out no list\n", argv[1], count);
    dlclose(library);
    return 1;
  }
  int result = 0;
  for (uint32_t i = 0; i < count; ++i) {
    if (providers[i] == nullptr) {
      std::fprintf(stderr, "provider %u of %s has no record\n", i, argv[1]);
      result = 1;
      // A bad provider marks the run as failed, but the remaining providers are still checked.
      continue;
    }
    const UmeInterface_t& p = *providers[i];
    const char* name = p.providerName != nullptr ? p.providerName : "(unnamed)";
    std::printf("provider %u: %s\n  backend id       %u\n", i, name, p.backendId);
    printVersion("core API", p.apiVersion.coreApiVersion);
    printVersion("backend API", p.apiVersion.backendApiVersion);
    if (const char* missing = missingEntry(p.UME_INTERFACE_VER_NAME)) {
      std::fprintf(stderr, "provider %u (%s): interface entry %s is missing\n", i, name, missing);
      result = 1;
      continue;
    }
    // exerciseBackend returns 0 or 1, so OR-ing keeps any earlier failure.
    result |= exerciseBackend(p);
  }
  // Closed only after the last use of the provider records, which the library itself hands out.
  dlclose(library);
  return result;
}
