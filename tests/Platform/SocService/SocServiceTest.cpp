/*
 * Checks the built SoC service library and the code that locates it: where the deliverable sits,
 * which entry points each build variant exports, how Soc_GetCapability negotiates buffer sizes,
 * and that a probe library loaded by a relative path still reports its own absolute directory.
 * Every library is opened through Library, which closes it when the test's scope ends. The probe
 * test changes the working directory twice and sets it back as its last step.
 */
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "Platform/SocService/KvSoCServiceUtils.h"

namespace {

using GetCapabilityFn = uint32_t (*)(uint32_t, uint32_t, void*, uint64_t*);
using GetApiVersionFn = uint32_t (*)();

// Owns one dlopen handle, which is null when loading failed, and closes it on destruction.
// RTLD_NOW resolves every symbol at load, so a library with an unresolved reference fails here
// rather than at a later call.
struct Library {
  explicit Library(const std::string& path) : handle(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) {}
  ~Library() {
    if (handle != nullptr) dlclose(handle);
  }
  void* symbol(const char* name) const { return handle != nullptr ? dlsym(handle, name) : nullptr; }
  void* handle;
};

// Path of a variant build: variant("no_capability") gives <variant
// dir>/no_capability/libKvSoCServiceUtils.so, so each variant keeps the deliverable's file name.
std::string variant(const char* name) {
  return std::string(UME_SOC_SERVICE_VARIANT_DIR) + "/" + name + "/libKvSoCServiceUtils.so";
}

TEST(SocServiceLibrary, IsBuiltBesideTheCpuBackend) {
  const std::filesystem::path library(UME_SOC_SERVICE_LIBRARY);
  EXPECT_EQ(library.filename(), "libKvSoCServiceUtils.so");
  EXPECT_EQ(library.parent_path(), std::filesystem::path(UME_LIBRARY_DIR));
}

// One library and which of the two entry points it must export. The name becomes the test name
// suffix, so it holds only letters.
struct ExportCase {
  const char* name;
  std::string path;
  bool apiVersion;
  bool capability;
};

class SocServiceExports : public ::testing::TestWithParam<ExportCase> {};

TEST_P(SocServiceExports, ExportTheirEntryPoints) {
  const ExportCase& c = GetParam();
  Library library(c.path);
  ASSERT_NE(library.handle, nullptr) << dlerror();
  EXPECT_EQ(library.symbol("Soc_GetAPIVersion") != nullptr, c.apiVersion);
  EXPECT_EQ(library.symbol("Soc_GetCapability") != nullptr, c.capability);
}

INSTANTIATE_TEST_SUITE_P(Variants, SocServiceExports,
                         ::testing::Values(ExportCase{"Deliverable", UME_SOC_SERVICE_LIBRARY, true, true},
                                           ExportCase{"NoCapability", variant("no_capability"), true, false},
                                           ExportCase{"NoApiVersion", variant("no_api_version"), false, true}),
                         [](const ::testing::TestParamInfo<ExportCase>& info) { return info.param.name; });

TEST(SocServiceLibrary, AnswersWithTheBufferTooSmallProtocol) {
  Library library(UME_SOC_SERVICE_LIBRARY);
  auto getCapability = reinterpret_cast<GetCapabilityFn>(library.symbol("Soc_GetCapability"));
  auto getApiVersion = reinterpret_cast<GetApiVersionFn>(library.symbol("Soc_GetAPIVersion"));
  ASSERT_NE(getCapability, nullptr);
  ASSERT_NE(getApiVersion, nullptr);
  EXPECT_NE(getApiVersion(), 0u);

  char name[64] = {};
  // size is both input and output: it carries the buffer length in and the length the answer needs
  // back. 32 is below the 36 bytes that the name and its terminator take, so the first call must
  // refuse.
  uint64_t size = 32;
  EXPECT_EQ(getCapability(3, 4, name, &size), SOC_STATUS_BUFFER_TOO_SMALL);
  ASSERT_GT(size, 32u);
  ASSERT_LE(size, sizeof(name));
  // Retried with the size the refusal wrote, which fits the 64-byte buffer.
  EXPECT_EQ(getCapability(3, 4, name, &size), SOC_STATUS_OK);
  EXPECT_EQ(std::string(name), "Simulated graphics unit, revision 2");
  EXPECT_EQ(size, std::string(name).size() + 1);

  uint8_t value[8] = {};
  size = sizeof(value);
  EXPECT_EQ(getCapability(2, 1, value, &size), SOC_STATUS_OK);
  EXPECT_EQ(size, 8u);
  EXPECT_EQ(value[0], 101);
  // Reset because the previous call wrote its result length into size.
  size = sizeof(value);
  // The query (9, 1) fails outright, which is a different answer from the too-small status.
  EXPECT_EQ(getCapability(9, 1, value, &size), SOC_STATUS_FAILED);
}

TEST(SocServiceLibrary, FoundBesideTheLibraryThatCarriesTheSocUtility) {
  // Loaded by a relative path from another working directory: the
  // service library is still looked for by the module's absolute path.
  const std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::current_path(UME_BINARY_DIR);
  // The path is relative to UME_BINARY_DIR and prefixed with ./ so that dlopen takes it as a path
  // rather than a name to search for.
  Library probe("./" + std::filesystem::relative(UME_SOC_PROBE_LIBRARY, UME_BINARY_DIR).string());
  // Once the working directory is moved away from the load directory, joining the working
  // directory with the relative load path gives a wrong directory, so only an absolute lookup can
  // pass.
  std::filesystem::current_path("/");
  ASSERT_NE(probe.handle, nullptr) << dlerror();
  auto moduleDirectory = reinterpret_cast<void (*)(char*, unsigned long)>(probe.symbol("probeModuleDirectory"));
  auto isSupported = reinterpret_cast<int (*)()>(probe.symbol("probeIsPlatformSupported"));
  ASSERT_NE(moduleDirectory, nullptr);
  ASSERT_NE(isSupported, nullptr);
  char directory[4096];
  moduleDirectory(directory, sizeof(directory));
  // canonical resolves symbolic links and dot segments, so the probe must report the fully
  // resolved directory.
  EXPECT_EQ(std::filesystem::path(directory), std::filesystem::canonical(UME_SOC_PROBE_DIR));
  EXPECT_EQ(isSupported(), 1);
  std::filesystem::current_path(previous);
}

}  // namespace
