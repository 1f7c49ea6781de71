/*
 * Keeps the DSP backend's platform variables in one process-wide record guarded by a mutex, and
 * fills them in onLoad. onLoad takes the SoC from the test hook or the SoC utility and refuses any
 * model but 26. It then stores the SoC id and model, sets the skeleton URI and stub name, and
 * derives the skeleton and stub paths from the library directory (test hook or the library's own).
 * Accessors copy values under the mutex. setTransport also hands the transport to
 * noteTransportInstalled and installRecordTransport.
 */
#include "DSP/src/DspPlatform.hpp"

#include <atomic>
#include <cstring>
#include <mutex>

#include "DSP/src/DspLog.hpp"
#include "DSP/src/ModulePath.hpp"
#include "DSP/src/RemoteSideLiveness.hpp"
#include "common/ExitSafeStatic.hpp"
#include "common/soc/CpuSocUtility.hpp"

namespace ume::dsp {

namespace {

// processorType keeps this value until onLoad writes 0.
constexpr uint32_t kProcessorTypeUnset = 0x7FFFFFFF;
constexpr uint32_t kSetterFailed = 0xFFFFFFFF;
constexpr uint32_t kOnLoadUnsupportedSoc = 3;
constexpr uint32_t kOnLoadVariableFailed = 4;

// The variables are written during backend initialisation and read by any
// thread; one mutex keeps the texts whole.
struct PlatformVariables {
  std::mutex mutex;
  uint16_t socId = 0;
  uint32_t socModel = 0;
  uint32_t processorType = kProcessorTypeUnset;
  char skelFilePath[kPlatformTextBytes] = {};
  char stubName[kPlatformTextBytes] = {};
  std::string skelPath;
  std::string stubPath;
  std::shared_ptr<StubTransport> transport;
  bool rpcMemoryOn = false;
  bool skeletonMayHoldBackend = false;
};

PlatformVariables& variables() {
  // Holds the stub's transport, whose destruction calls into the stub.
  static ExitSafeStatic<PlatformVariables> vars(&whileRemoteSideLive<PlatformVariables>);
  return vars.get();
}

// Atomic, so a test can swap a source while other threads read it; null selects the system source.
std::atomic<DspSocSourceFn> g_socSource{nullptr};
std::atomic<LibraryDirectoryFn> g_libraryDirectory{nullptr};

// The length is checked before the lock is taken. A 127-character text fits with its terminator,
// while 128 characters are refused.
uint32_t setText(char (&field)[kPlatformTextBytes], const char* text) {
  if (text == nullptr || std::strlen(text) >= kPlatformTextBytes) return kSetterFailed;
  PlatformVariables& vars = variables();
  std::lock_guard<std::mutex> lock(vars.mutex);
  std::memcpy(field, text, std::strlen(text) + 1);
  return 0;
}

// Returns a copy made under the lock, so strings and the shared_ptr are never read half-written.
template <typename T>
T readVariable(T PlatformVariables::*member) {
  PlatformVariables& vars = variables();
  std::lock_guard<std::mutex> lock(vars.mutex);
  return vars.*member;
}

template <typename T>
void writeVariable(T PlatformVariables::*member, T value) {
  PlatformVariables& vars = variables();
  std::lock_guard<std::mutex> lock(vars.mutex);
  vars.*member = std::move(value);
}

std::string libraryDirectory() {
  const LibraryDirectoryFn source = g_libraryDirectory.load();
  return source != nullptr ? source() : getThisLibraryDirectory();
}

}  // namespace

DspSocInfo systemDspSocInfo() {
  DspSocInfo info;
  try {
    cpu::CpuSocUtility utility;
    info.supported = utility.isSocSupported();
    const soc::SocRecord& record = utility.currentSocRecord();
    // A record from the SoC service maps to model 26. The id is the first chip id cut to 16 bits,
    // or 0 when there is none.
    info.model = record.model == soc::kServiceModelId ? kDspSocModel : static_cast<uint32_t>(record.model);
    info.socId = record.chipIds.empty() ? 0 : static_cast<uint16_t>(record.chipIds.front());
  } catch (...) {
    // Only a memory shortage gets here: no SoC can be vouched for then.
    info = DspSocInfo{};
  }
  return info;
}

void setDspSocSource(DspSocSourceFn source) { g_socSource = source; }

DspSocInfo currentDspSocInfo() {
  const DspSocSourceFn source = g_socSource.load();
  return source != nullptr ? source() : systemDspSocInfo();
}

void setLibraryDirectorySource(LibraryDirectoryFn source) { g_libraryDirectory = source; }

namespace platform {

uint16_t socId() { return readVariable(&PlatformVariables::socId); }
uint32_t socModel() { return readVariable(&PlatformVariables::socModel); }
uint32_t processorType() { return readVariable(&PlatformVariables::processorType); }
// These two return the shared array itself rather than a copy, so a later setter changes what an
// earlier caller's pointer shows.
const char* skelFilePath() { return variables().skelFilePath; }
const char* stubName() { return variables().stubName; }
std::string skelPath() { return readVariable(&PlatformVariables::skelPath); }
std::string stubPath() { return readVariable(&PlatformVariables::stubPath); }

uint32_t setSkelFilePath(const char* path) {
  const uint32_t result = setText(variables().skelFilePath, path);
  if (result != 0) UME_DSP_LOGE("fail to set skel file path %s\n", path != nullptr ? path : "(null)");
  return result;
}

uint32_t setStubName(const char* name) {
  const uint32_t result = setText(variables().stubName, name);
  if (result != 0) UME_DSP_LOGE("fail to set stub name %s\n", name != nullptr ? name : "(null)");
  return result;
}

bool supportsFloatGraphs() {
  const uint32_t model = socModel();
  // socModel is 0 before onLoad and 26 after a successful onLoad.
  return model == 36 || model == 41 || model == 42 || model == 43;
}

std::shared_ptr<StubTransport> transport() { return readVariable(&PlatformVariables::transport); }

void setTransport(std::shared_ptr<StubTransport> transport) {
  // Liveness is noted before the transport is stored, and the record sender gets it last.
  noteTransportInstalled(transport != nullptr);
  writeVariable(&PlatformVariables::transport, transport);
  installRecordTransport(std::move(transport));
}

bool skeletonMayHoldBackend() { return readVariable(&PlatformVariables::skeletonMayHoldBackend); }
void setSkeletonMayHoldBackend(bool held) { writeVariable(&PlatformVariables::skeletonMayHoldBackend, held); }

bool rpcMemoryOn() { return readVariable(&PlatformVariables::rpcMemoryOn); }
void setRpcMemoryOn(bool on) { writeVariable(&PlatformVariables::rpcMemoryOn, on); }

}  // namespace platform

std::string getSkelPathFromUri(const std::string& uri, const std::string& directory) {
  const std::string scheme = "file:///";
  if (directory.empty() || uri.compare(0, scheme.size(), scheme) != 0) return {};
  const size_t query = uri.find('?', scheme.size());
  const size_t nameEnd = query == std::string::npos ? uri.size() : query;
  const std::string fileName = uri.substr(scheme.size(), nameEnd - scheme.size());
  return scheme + joinDirectory(directory, fileName) + uri.substr(nameEnd);
}

uint32_t DspStartup::onLoad() {
  const DspSocInfo soc = currentDspSocInfo();
  // Model 0 is the default DspSocInfo, which is also what systemDspSocInfo returns after a
  // failure. Only the message differs from the next check; both return 3.
  if (soc.model == 0) {
    UME_DSP_LOGE("Unknown SoC (MoonquartzModel)\n");
    return kOnLoadUnsupportedSoc;
  }
  if (soc.model != kDspSocModel) {
    UME_DSP_LOGE("SoC not supported or detected as an unknown MoonquartzModel\n");
    return kOnLoadUnsupportedSoc;
  }
  // A failed text setter does not stop start-up: the paths are still derived, and the result
  // becomes 4.
  uint32_t result = 0;
  writeVariable(&PlatformVariables::socId, soc.socId);
  writeVariable(&PlatformVariables::socModel, soc.model);
  writeVariable(&PlatformVariables::processorType, uint32_t{0});
  if (platform::setSkelFilePath(kSkelFilePath) != 0 || platform::setStubName(kStubLibraryName) != 0) {
    UME_DSP_LOGE(
        "fail to set platform variable(s) including sodId, socModel, "
        "processorType, skelFilePath\n");
    result = kOnLoadVariableFailed;
  }
  // An empty directory leaves both skelPath and stubPath empty.
  const std::string directory = libraryDirectory();
  writeVariable(&PlatformVariables::skelPath, getSkelPathFromUri(kSkelFilePath, directory));
  // The stub is only ever loaded from this library's own directory.
  writeVariable(&PlatformVariables::stubPath,
                directory.empty() ? std::string() : joinDirectory(directory, kStubLibraryName));
  UME_DSP_LOGI("exits with %u\n", result);
  return result;
}

}  // namespace ume::dsp
