/*
 * Finds the driver directory that holds the RPC client library, and opens that library per thread.
 * findRpcDriverDirectory prefers the neural-processor driver's directory when its device's
 * registry flag says it serves DSP calls, and otherwise takes the DSP RPC driver's. Both are read
 * through an IDriverConfigSource. The answer is computed once per process from
 * systemDriverConfigSource, which here reports everything absent. loadRpcLibrary and
 * releaseRpcLibrary open and close the library from that directory under one mutex.
 */
#include "DSP/src/RpcDriverDirectory.hpp"

#include <mutex>
#include <vector>

#include "DSP/src/ModulePath.hpp"
#include "common/DynamicLoading.hpp"

namespace ume::dsp {

namespace {

// A value that keeps changing between its size query and its read is given
// up after this many tries.
constexpr int kRegistryReadAttempts = 4;

// Every query answers absent: no image path, each registry value Missing and an empty root, so
// findRpcDriverDirectory yields an empty directory.
class AbsentDriverConfig : public IDriverConfigSource {
public:
  std::optional<std::string> serviceImagePath(const std::string&) override { return std::nullopt; }
  ReadStatus readRegistryValue(const std::string&, const std::string&, ValueKind, void*, uint32_t*) override {
    return ReadStatus::Missing;
  }
  std::string systemRoot() override { return {}; }
};

std::mutex& rpcLibraryMutex() {
  static std::mutex mutex;
  return mutex;
}

// This thread's dl::dlopen handle, null when it holds none. Each thread keeps its own, while
// rpcLibraryMutex serializes opens and closes across threads.
thread_local void* t_rpcLibrary = nullptr;

}  // namespace

// Example: \SystemRoot\System32\drivers\svc.sys is cut at its last backslash to
// \SystemRoot\System32\drivers, and with root C:\Windows the result is
// C:\Windows\System32\drivers. A path with no backslash is kept whole.
std::string getDriverServiceDirectory(IDriverConfigSource& source, const std::string& service) {
  const std::optional<std::string> imagePath = source.serviceImagePath(service);
  if (!imagePath) return {};
  const size_t lastSeparator = imagePath->rfind('\\');
  const std::string directory = lastSeparator == std::string::npos ? *imagePath : imagePath->substr(0, lastSeparator);
  const std::string prefix = kSystemRootPrefix;
  if (directory.compare(0, prefix.size(), prefix) != 0) return {};
  const std::string root = source.systemRoot();
  if (root.empty()) return {};
  return root + directory.substr(prefix.size());
}

std::optional<std::string> readRegistryString(IDriverConfigSource& source, const std::string& key,
                                              const std::string& name) {
  // The size is asked afresh on each try, so a value that grew and answered MoreData is read again
  // at its new size.
  for (int attempt = 0; attempt < kRegistryReadAttempts; ++attempt) {
    uint32_t size = 0;
    if (source.readRegistryValue(key, name, IDriverConfigSource::ValueKind::String, nullptr, &size) !=
        IDriverConfigSource::ReadStatus::Ok)
      return std::nullopt;
    // Two spare bytes keep room for a terminator (of a narrow or a wide
    // string) that the stored value may lack.
    std::vector<char> buffer(static_cast<size_t>(size) + 2, '\0');
    uint32_t read = size;
    const IDriverConfigSource::ReadStatus status =
        source.readRegistryValue(key, name, IDriverConfigSource::ValueKind::String, buffer.data(), &read);
    if (status == IDriverConfigSource::ReadStatus::MoreData) continue;
    // read is accepted only up to the size asked for. With size 10 the buffer has 12 bytes, so
    // buffer[read] stays in range even when the value fills all 10.
    if (status != IDriverConfigSource::ReadStatus::Ok || read > size) return std::nullopt;
    buffer[read] = '\0';
    return std::string(buffer.data());
  }
  return std::nullopt;
}

bool queryRemcallEnabledDspInfo(IDriverConfigSource& source) {
  const std::optional<std::string> instance = readRegistryString(source, kNeuralDriverEnumKey, "0");
  if (!instance || instance->empty()) return false;
  const std::string infoKey = "SYSTEM\\CurrentControlSet\\Enum\\" + *instance + "\\Device Parameters\\TOLM\\INFO";
  uint32_t size = 0;
  // The flag must be exactly one byte before it is read into a single byte.
  if (source.readRegistryValue(infoKey, kRemcallEnabledValue, IDriverConfigSource::ValueKind::Binary, nullptr, &size) !=
          IDriverConfigSource::ReadStatus::Ok ||
      size != 1)
    return false;
  uint8_t value = 0;
  uint32_t read = 1;
  if (source.readRegistryValue(infoKey, kRemcallEnabledValue, IDriverConfigSource::ValueKind::Binary, &value, &read) !=
          IDriverConfigSource::ReadStatus::Ok ||
      read != 1)
    return false;
  return value == kRemcallEnabledDsp;
}

std::string findRpcDriverDirectory(IDriverConfigSource& source) {
  const std::string neural = getDriverServiceDirectory(source, kNeuralDriverService);
  if (!neural.empty() && queryRemcallEnabledDspInfo(source)) return neural;
  return getDriverServiceDirectory(source, kDspRpcDriverService);
}

IDriverConfigSource& systemDriverConfigSource() {
  static AbsentDriverConfig source;
  return source;
}

// A function-local static runs the search once, even when threads race; each call returns a copy.
std::string getCachedRpcDriverDirectory() {
  static const std::string directory = findRpcDriverDirectory(systemDriverConfigSource());
  return directory;
}

bool loadRpcLibrary() {
  std::lock_guard<std::mutex> lock(rpcLibraryMutex());
  // Only a thread without a handle opens the library, so repeated calls on one thread keep a
  // single handle.
  if (t_rpcLibrary == nullptr) {
    const std::string path = joinDirectory(getCachedRpcDriverDirectory(), kRpcLibraryName);
    t_rpcLibrary = dl::dlopen(path.c_str(), dl::DL_NOW);
  }
  return t_rpcLibrary != nullptr;
}

bool releaseRpcLibrary() {
  std::lock_guard<std::mutex> lock(rpcLibraryMutex());
  if (t_rpcLibrary == nullptr) return true;
  // A failed dlclose keeps the handle, so a later call can try again.
  if (dl::dlclose(t_rpcLibrary) != 0) return false;
  t_rpcLibrary = nullptr;
  return true;
}

}  // namespace ume::dsp
