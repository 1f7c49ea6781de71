/*
 * Locates and queries the optional SoC service library. thisModuleDirectory and
 * defaultServiceLibraryCandidates build the search list. querySocService opens the first candidate
 * that loads, reads the GPU category and then the hardware category through the typed capability
 * readers, and closes the library before returning. Each field is read on its own, so a failed
 * capability affects only that field: it takes the fallback's value or keeps the struct default.
 */
#include "common/soc/SocServiceLibrary.hpp"

#include <dlfcn.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "common/DynamicLoading.hpp"
#include "common/soc/SocCapability.hpp"

namespace ume::soc {

namespace {

std::string directoryOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  // Example: "/usr/lib/a.so" gives "/usr/lib"; a bare name or a file directly under "/" gives an
  // empty string, which callers treat as unknown.
  return slash == std::string::npos || slash == 0 ? std::string() : path.substr(0, slash);
}

// The file mapped at an address, from the kernel's view of the process:
// always absolute, whatever path the module was loaded by.
std::string mappedFileOf(const void* address) {
  const std::unique_ptr<std::FILE, int (*)(std::FILE*)> maps(std::fopen("/proc/self/maps", "r"), &std::fclose);
  if (maps == nullptr) return {};
  const auto target = reinterpret_cast<uintptr_t>(address);
  std::string found;
  char line[4096];
  while (std::fgets(line, sizeof(line), maps.get()) != nullptr) {
    unsigned long begin = 0, end = 0;
    int pathStart = 0;
    // After the address range, the four %*s skip permissions, offset, device and inode, and %n
    // records where the path begins; %n is not counted in the result, so 2 means the range parsed.
    if (std::sscanf(line, "%lx-%lx %*s %*s %*s %*s %n", &begin, &end, &pathStart) < 2) continue;
    // Only the first mapping that contains the address is examined.
    if (target < begin || target >= end || pathStart <= 0) continue;
    std::string path(line + pathStart);
    while (!path.empty() && (path.back() == '\n' || path.back() == ' ')) path.pop_back();
    // Pseudo entries such as [stack] are not absolute paths and give an empty result.
    if (!path.empty() && path[0] == '/') found = path;
    break;
  }
  return found;
}

// Reads one capability into a field; on failure the field takes the
// fallback's value when there is a fallback record.
template <typename Field, typename Raw = Field>
void readInto(SocGetCapabilityFn fn, uint32_t category, uint32_t subId, Field& field, const Field* fallback) {
  Raw raw{};
  if (readSocCapabilityValue(fn, category, subId, raw)) {
    field = static_cast<Field>(raw);
  } else if (fallback != nullptr) {
    field = *fallback;
  }
}

SocHwInfo readHardware(SocGetCapabilityFn fn, const SocRecord* fallback) {
  SocHwInfo hw;
  const SocHwInfo* base = fallback != nullptr ? &fallback->hwInfo : nullptr;
  // Gives the fallback's copy of a member, or null without a fallback; array elements are
  // addressed directly instead.
  auto at = [&](auto SocHwInfo::*member) { return base != nullptr ? &(base->*member) : nullptr; };
  for (uint32_t i = 0; i < 5; ++i)
    readInto<int32_t, uint32_t>(fn, kCategoryHardware, 1 + i, hw.sub1to5[i], base ? &base->sub1to5[i] : nullptr);
  readInto<uint32_t, bool>(fn, kCategoryHardware, 6, hw.sub6, at(&SocHwInfo::sub6));
  readInto<uint64_t>(fn, kCategoryHardware, 7, hw.sub7, at(&SocHwInfo::sub7));
  readInto<int32_t, uint32_t>(fn, kCategoryHardware, 8, hw.sub8, at(&SocHwInfo::sub8));
  for (uint32_t i = 0; i < 4; ++i)
    readInto<bool>(fn, kCategoryHardware, 9 + i, hw.sub9to12[i], base ? &base->sub9to12[i] : nullptr);
  readInto<uint32_t, bool>(fn, kCategoryHardware, 13, hw.sub13, at(&SocHwInfo::sub13));
  readInto<int32_t, uint32_t>(fn, kCategoryHardware, 14, hw.sub14, at(&SocHwInfo::sub14));
  readInto<int32_t, uint32_t>(fn, kCategoryHardware, 15, hw.sub15, at(&SocHwInfo::sub15));
  // The vector reader leaves hw.sub16 untouched on failure, so the fallback has to be copied
  // explicitly.
  if (!readSocCapabilityVector(fn, kCategoryHardware, 16, hw.sub16) && base != nullptr) hw.sub16 = base->sub16;
  for (uint32_t i = 0; i < 8; ++i)
    readInto<int32_t, uint32_t>(fn, kCategoryHardware, 18 + i, hw.sub18to25[i], base ? &base->sub18to25[i] : nullptr);
  // Sub-id 17 is asked after sub-ids 18 to 25, following the struct's field order rather than the
  // numbering.
  readInto<bool>(fn, kCategoryHardware, 17, hw.sub17, at(&SocHwInfo::sub17));
  for (uint32_t i = 0; i < 3; ++i)
    readInto<bool>(fn, kCategoryHardware, 26 + i, hw.sub26to28[i], base ? &base->sub26to28[i] : nullptr);
  return hw;
}

SocGpuInfo readGpu(SocGetCapabilityFn fn, const SocRecord* fallback) {
  SocGpuInfo gpu;
  const SocGpuInfo* base = fallback != nullptr ? &fallback->gpu : nullptr;
  readInto<int32_t, uint32_t>(fn, kCategoryGpu, 1, gpu.gpuId, base ? &base->gpuId : nullptr);
  readInto<uint64_t>(fn, kCategoryGpu, 2, gpu.gpuValue1, base ? &base->gpuValue1 : nullptr);
  readInto<uint64_t>(fn, kCategoryGpu, 3, gpu.gpuValue2, base ? &base->gpuValue2 : nullptr);
  // On failure without a fallback the name stays "Unknown".
  if (!readSocCapabilityString(fn, kCategoryGpu, 4, gpu.gpuName) && base != nullptr) gpu.gpuName = base->gpuName;
  return gpu;
}

}  // namespace

std::string thisModuleDirectory() {
  Dl_info info{};
  // The address of this function lies inside the module that contains it, which dladdr maps back
  // to that module's file.
  const void* self = reinterpret_cast<const void*>(&thisModuleDirectory);
  if (dladdr(self, &info) == 0 || info.dli_fname == nullptr) return {};
  // A module loaded by a relative path reports that path; ask the kernel.
  const std::string path = info.dli_fname[0] == '/' ? std::string(info.dli_fname) : mappedFileOf(self);
  return directoryOf(path);
}

std::vector<std::string> defaultServiceLibraryCandidates() {
  std::vector<std::string> candidates;
  const std::string directory = thisModuleDirectory();
  if (!directory.empty()) candidates.push_back(directory + "/" + kSocServiceLibraryName);
  candidates.push_back(kSocServiceLibraryName);
  return candidates;
}

std::optional<SocRecord> querySocService(const std::vector<std::string>& candidates, int32_t chip,
                                         const SocRecord* fallback) {
  void* library = nullptr;
  for (const std::string& candidate : candidates) {
    // Cleared first so that an ENOMEM seen afterwards belongs to this attempt.
    errno = 0;
    library = dl::dlopen(candidate.c_str(), dl::DL_NOW | dl::DL_LOCAL);
    if (library != nullptr) break;
    // Not a missing library: the answer would be kept as if it were.
    if (errno == ENOMEM) throw std::bad_alloc();
  }
  if (library == nullptr) return std::nullopt;
  // Every capability is read by the time this returns, or the reading
  // threw: the library is not needed again either way.
  const std::unique_ptr<void, int (*)(void*)> loaded(library, &dl::dlclose);

  std::optional<SocRecord> record;
  void* apiVersion = dl::dlsym(library, "Soc_GetAPIVersion");
  // Soc_GetAPIVersion is only checked for presence, never called; without it no record is built.
  void* getCapability = apiVersion != nullptr ? dl::dlsym(library, "Soc_GetCapability") : nullptr;
  if (getCapability != nullptr) {
    const auto fn = reinterpret_cast<SocGetCapabilityFn>(getCapability);
    SocRecord service;
    service.model = kServiceModelId;
    // The record claims exactly the chip it was queried for, which is 0 when the lookup was by
    // model.
    service.chipIds = {chip};
    service.gpu = readGpu(fn, fallback);
    service.hwInfo = readHardware(fn, fallback);
    service.value64 = kDefaultValue64;
    service.name = kServiceRecordName;
    service.names = {service.name};
    record = std::move(service);
  }
  // Empty when no candidate loaded or a symbol was missing; the database does not ask again in
  // that case.
  return record;
}

}  // namespace ume::soc
