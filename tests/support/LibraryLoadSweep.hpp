// Loads a library with one of its load's allocations failing, each try in a
// forked child of its own: a library's load-time set-up runs once per load,
// and a failed try may leave the loader or the library half built, so a
// fresh process keeps the tries apart. The library's dependencies are
// loaded and kept before the first child starts (where the library can be
// unloaded again), so a try counts only the library's own set-up and the
// loader's work for it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "api/UmeInterface.h"
#include "support/AllocationFailure.hpp"

namespace ume::testing {

// Runs body in a forked child, which ends with body's answer: 0 when all
// is well, else a code of the caller's that names what was wrong. Returns
// "" when the child answered 0, else how it ended ("answered 3", "killed by
// signal 6", "let an exception out").
std::string runInChild(const std::function<int()>& body);

// Runs body in a forked child and returns the number it gives back; 0 when
// the child did not end normally.
uint64_t numberFromChild(const std::function<uint64_t()>& body);

class LibraryLoadSweep {
public:
  // Loads path once to find and keep its dependencies, runs whileLoaded on
  // the handle (a reference taken from a load without failures), then
  // unloads it again; loaded() tells whether that worked and it is gone.
  explicit LibraryLoadSweep(std::string path, const std::function<void(void* handle)>& whileLoaded = {});
  // For a library that never unloads (linked with -z nodelete): nothing is
  // loaded in this process, and each try loads the library together with
  // its dependencies.
  struct NeverUnloads {};
  LibraryLoadSweep(std::string path, NeverUnloads);
  // Lets the dependencies go.
  ~LibraryLoadSweep();
  LibraryLoadSweep(const LibraryLoadSweep&) = delete;
  LibraryLoadSweep& operator=(const LibraryLoadSweep&) = delete;

  bool loaded() const { return m_ready; }
  const std::string& error() const { return m_error; }
  const std::string& path() const { return m_path; }

  // How many allocations the calling thread makes while dlopen(path) runs,
  // in a child.
  uint64_t countLoadAllocations() const;

  // In a child: arms the nth allocation to fail as `mode` says, loads the
  // library (the handle is null when the loader itself gave up), then runs
  // check(handle) with the failure still armed; answers as runInChild.
  std::string tryLoad(uint64_t n, AllocationFailureMode mode, const std::function<int(void* handle)>& check) const;

private:
  std::string m_path;
  bool m_ready = false;
  std::string m_error;
  std::vector<void*> m_dependencies;
};

// What a provider library offers once loaded: its providers and, when
// asked for, the op types a backend of its first provider supports.
struct ProviderLibraryShape {
  uint32_t providers = 0;
  uint32_t operations = 0;
};

// The shape of a loaded provider library, memory working; {0, 0} when its
// providers cannot be listed.
ProviderLibraryShape providerLibraryShape(void* library, bool withBackend);

// The check of tryLoad for a provider library. While memory still fails,
// UmeInterface_getProviders answers the whole list or
// UME_COMMON_ERROR_MEM_ALLOC; with memory back it answers the whole list,
// the library has `expected`'s shape, and dlclose unloads it. A load the
// loader gave up must work with memory back. 0, or what was wrong:
enum ProviderLoadWrong : int {
  kReloadFailed = 2,
  kNoEntry,
  kUnexpectedAnswer,  // neither success nor UME_COMMON_ERROR_MEM_ALLOC
  kIncompleteList,    // success, with another number of providers
  kRetryFailed,       // memory back, still no list
  kRetryIncomplete,   // memory back, another number of providers
  kOperationsDiffer,  // memory back, a backend offers other op types
  kUnloadFailed,
  kStillLoaded,
};
int checkProviderLoad(void* library, const std::string& path, const ProviderLibraryShape& expected, bool withBackend);

// The sweep of a provider library's load: a reference load, then up to
// `budget` allocation points spread evenly over the load, each failing as
// `mode` says, checked by checkProviderLoad. Returns "" when every point
// passed, else a line per reference step or point that did not.
std::string sweepProviderLibraryLoad(const std::string& path, AllocationFailureMode mode, uint64_t budget,
                                     bool withBackend);

}  // namespace ume::testing
