/*
 * Runs allocation-failure tries of a library load, each in a forked child of its own. inChild
 * forks and reports the child's exit code or signal. runInChild turns that into a message, and
 * numberFromChild sends a number back through a pipe. The LibraryLoadSweep constructor keeps
 * references on the library's dependencies and then unloads the library. After that,
 * countLoadAllocations can count the load and tryLoad can fail one of its allocations.
 * sweepProviderLibraryLoad joins these with checkProviderLoad for provider libraries.
 */
#include "support/LibraryLoadSweep.hpp"

#include <dlfcn.h>
#include <link.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <utility>

namespace ume::testing {

namespace {

// A child's answer when an exception came out of its body.
constexpr int kThrew = 125;

// Runs body in a forked child, which ends with body's answer; the answer,
// or -1 when the child did not end by itself (*signal then names why).
int inChild(const std::function<int()>& body, int* signal) {
  // Flushing first keeps buffered stdio output from being written by both processes.
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    // _exit: the child's copy of the parent's objects is not torn down.
    int answer = kThrew;
    // The exception is caught here so it cannot unwind through the parent's frames copied into the
    // child; answer then stays kThrew.
    try {
      answer = body();
    } catch (...) {
    }
    // Only the low 8 bits of the exit code reach the parent, so an answer of 256 reads as 0.
    _exit(answer);
  }
  *signal = 0;
  // A return of -1 with *signal still 0 means the fork or the wait failed.
  if (child < 0) return -1;
  int status = 0;
  if (waitpid(child, &status, 0) != child) return -1;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) *signal = WTERMSIG(status);
  return -1;
}

}  // namespace

std::string runInChild(const std::function<int()>& body) {
  int signal = 0;
  const int answer = inChild(body, &signal);
  if (answer == 0) return "";
  // An answer of 125 is reported as an exception, even when body returned it.
  if (answer == kThrew) return "let an exception out";
  if (answer > 0) return "answered " + std::to_string(answer);
  if (signal != 0) return "killed by signal " + std::to_string(signal) + " (" + strsignal(signal) + ")";
  // Only a return of -1 with no signal reaches this line: the fork or waitpid failed.
  return "could not be run";
}

uint64_t numberFromChild(const std::function<uint64_t()>& body) {
  int fds[2];
  // A failed pipe reads as 0, the same as a failed child.
  if (pipe(fds) != 0) return 0;
  int signal = 0;
  const int answer = inChild(
      [&] {
        // Each side closes the end it does not use: the child its read end here, the parent its
        // write end once the child is reaped.
        close(fds[0]);
        const uint64_t number = body();
        // A short write makes the child answer 1, which the parent turns into 0.
        return write(fds[1], &number, sizeof number) == static_cast<ssize_t>(sizeof number) ? 0 : 1;
      },
      &signal);
  // The child has ended by now, so the read below finds the number already in the pipe or meets
  // end of file.
  close(fds[1]);
  uint64_t number = 0;
  // Every failure gives 0, so a true count of 0 looks the same as a failure.
  if (answer != 0 || read(fds[0], &number, sizeof number) != static_cast<ssize_t>(sizeof number)) number = 0;
  close(fds[0]);
  return number;
}

LibraryLoadSweep::LibraryLoadSweep(std::string path, const std::function<void(void* handle)>& whileLoaded)
    : m_path(std::move(path)) {
  void* library = dlopen(m_path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    m_error = dlerror();
    return;
  }
  link_map* self = nullptr;
  // The library's link map is the starting point for the walk back to the head of the list.
  if (dlinfo(library, RTLD_DI_LINKMAP, &self) != 0 || self == nullptr) {
    m_error = "no link map";
    dlclose(library);
    return;
  }
  // Every other object loaded so far gets a reference of its own, so that
  // unloading the library leaves its dependencies in place.
  link_map* first = self;
  while (first->l_prev != nullptr) first = first->l_prev;
  for (link_map* map = first; map != nullptr; map = map->l_next) {
    if (map == self || map->l_name == nullptr || map->l_name[0] == '\0') continue;
    // RTLD_NOLOAD only opens an object that is already loaded, so each success adds one reference,
    // which the destructor drops.
    if (void* dependency = dlopen(map->l_name, RTLD_NOW | RTLD_NOLOAD)) m_dependencies.push_back(dependency);
  }
  // whileLoaded sees the one load this process makes without failures; sweepProviderLibraryLoad
  // takes its reference shape from it.
  if (whileLoaded) whileLoaded(library);
  dlclose(library);
  // If the library is still mapped after dlclose, each child's dlopen would reuse the mapping
  // instead of running the load again.
  if (dlopen(m_path.c_str(), RTLD_NOW | RTLD_NOLOAD) != nullptr) {
    m_error = "still loaded after dlclose";
    return;
  }
  m_ready = true;
}

LibraryLoadSweep::LibraryLoadSweep(std::string path, NeverUnloads) : m_path(std::move(path)) {
  // This constructor only checks that the file is readable. No dependencies are kept, so each
  // child's load includes theirs.
  m_ready = access(m_path.c_str(), R_OK) == 0;
  if (!m_ready) m_error = "cannot read " + m_path;
}

LibraryLoadSweep::~LibraryLoadSweep() {
  // Each reference taken with RTLD_NOLOAD is dropped once.
  for (void* dependency : m_dependencies) dlclose(dependency);
}

uint64_t LibraryLoadSweep::countLoadAllocations() const {
  // The load is counted in a child, so this process keeps the library unloaded; a load that failed
  // also gives 0.
  return numberFromChild([&]() -> uint64_t {
    countAllocations();
    void* library = dlopen(m_path.c_str(), RTLD_NOW | RTLD_LOCAL);
    const uint64_t count = disarmAllocationFailure();
    return library != nullptr ? count : 0;
  });
}

std::string LibraryLoadSweep::tryLoad(uint64_t n, AllocationFailureMode mode,
                                      const std::function<int(void* handle)>& check) const {
  return runInChild([&] {
    armAllocationFailure(n, mode);
    // The failure stays armed while check runs, so calls into the library made there can meet it
    // too.
    return check(dlopen(m_path.c_str(), RTLD_NOW | RTLD_LOCAL));
  });
}

namespace {

UmeInterface_GetProvidersFn_t getProvidersOf(void* library) {
  return withoutAllocationFailure(
      [&] { return reinterpret_cast<UmeInterface_GetProvidersFn_t>(dlsym(library, "UmeInterface_getProviders")); });
}

// The number of op types a backend of the provider supports; 0 when none
// can be had.
uint32_t supportedOperationCount(const UmeInterface_t& provider) {
  const auto& api = provider.UME_INTERFACE_VER_NAME;
  Ume_BackendHandle_t backend = 0;
  // A failure in create, listing or free gives 0, so a count is kept only when the backend was
  // also freed.
  if (api.backendCreate(0, nullptr, &backend) != UME_SUCCESS) return 0;
  uint32_t count = 0;
  const UmeBackend_OperationName_t* names = nullptr;
  if (api.backendGetSupportedOperations(backend, &count, &names) != UME_SUCCESS) count = 0;
  if (api.backendFree(backend) != UME_SUCCESS) count = 0;
  return count;
}

}  // namespace

ProviderLibraryShape providerLibraryShape(void* library, bool withBackend) {
  ProviderLibraryShape shape;
  const UmeInterface_GetProvidersFn_t getProviders = getProvidersOf(library);
  const UmeInterface_t** list = nullptr;
  uint32_t count = 0;
  // A missing entry point or a failed call leaves {0, 0}. With withBackend set, only the first
  // provider's backend is asked.
  if (getProviders == nullptr || getProviders(&list, &count) != UME_SUCCESS) return shape;
  shape.providers = count;
  if (withBackend && count > 0) shape.operations = supportedOperationCount(*list[0]);
  return shape;
}

int checkProviderLoad(void* library, const std::string& path, const ProviderLibraryShape& expected, bool withBackend) {
  if (library == nullptr) {
    // The loader itself gave up and said so; with memory back it loads.
    disarmAllocationFailure();
    library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return kReloadFailed;
  }
  const UmeInterface_GetProvidersFn_t getProviders = getProvidersOf(library);
  if (getProviders == nullptr) return kNoEntry;
  const UmeInterface_t** list = nullptr;
  uint32_t count = 0;
  // This first call runs with the failure still armed; every step after it runs with memory back.
  const Ume_ErrorHandle_t first = getProviders(&list, &count);
  disarmAllocationFailure();
  // A memory error is an allowed answer while memory fails, but a success must already list every
  // provider.
  if (first != UME_SUCCESS && first != UME_COMMON_ERROR_MEM_ALLOC) return kUnexpectedAnswer;
  if (first == UME_SUCCESS && count != expected.providers) return kIncompleteList;
  // Asked again with memory back, the providers and the op types must match the reference.
  const ProviderLibraryShape shape = providerLibraryShape(library, withBackend);
  if (shape.providers == 0 && expected.providers != 0) return kRetryFailed;
  if (shape.providers != expected.providers) return kRetryIncomplete;
  if (shape.operations != expected.operations) return kOperationsDiffer;
  // The library must also unload, which shows that the failed try left no reference behind.
  if (dlclose(library) != 0) return kUnloadFailed;
  if (dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD) != nullptr) return kStillLoaded;
  return 0;
}

std::string sweepProviderLibraryLoad(const std::string& path, AllocationFailureMode mode, uint64_t budget,
                                     bool withBackend) {
  ProviderLibraryShape whole;
  // The reference shape comes from the one failure-free load the constructor makes in this
  // process.
  const LibraryLoadSweep sweep(path, [&](void* library) { whole = providerLibraryShape(library, withBackend); });
  if (!sweep.loaded()) return "the reference load failed: " + sweep.error() + "\n";
  // The reference must offer exactly one provider.
  if (whole.providers != 1) return "the reference load offers " + std::to_string(whole.providers) + " providers\n";
  if (withBackend && whole.operations == 0) return "the reference backend offers no op type\n";
  const uint64_t total = sweep.countLoadAllocations();
  if (total == 0) return "the load makes no allocation to fail\n";
  std::string failures;
  // Each point is a 1-based allocation index below total, tried in a fresh child.
  for (uint64_t n : sweepPoints(total, budget)) {
    const std::string outcome =
        sweep.tryLoad(n, mode, [&](void* library) { return checkProviderLoad(library, path, whole, withBackend); });
    if (!outcome.empty()) {
      // A line reads, for example, "allocation 7 of the load's 40 failing: answered 4", where 4 is
      // kUnexpectedAnswer.
      failures +=
          "allocation " + std::to_string(n) + " of the load's " + std::to_string(total) + " failing: " + outcome + "\n";
    }
  }
  return failures;
}

}  // namespace ume::testing
