// The directory of the driver that carries the RPC client library, and the
// per-thread reference on that library taken around the stub's load, so the
// stub's own import resolves to the driver's copy.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace ume::dsp {

// What the directory search reads of the system's configuration.
class IDriverConfigSource {
public:
  enum class ReadStatus { Ok, MoreData, Missing };
  enum class ValueKind { String, Binary };

  virtual ~IDriverConfigSource() = default;
  // The image path of a driver service, nothing when there is no such
  // service or it cannot be queried.
  virtual std::optional<std::string> serviceImagePath(const std::string& service) = 0;
  // A value under HKEY_LOCAL_MACHINE. With buffer null only *size is set (the
  // value's size in bytes). Otherwise up to *size bytes are copied and *size
  // becomes the value's size; MoreData when the buffer was too small (the
  // value may have grown since its size was asked). A string value need not
  // carry a terminator.
  virtual ReadStatus readRegistryValue(const std::string& key, const std::string& name, ValueKind kind, void* buffer,
                                       uint32_t* size) = 0;
  // The system's own root directory (what "\SystemRoot" stands for), asked
  // of the system itself; empty when unknown.
  virtual std::string systemRoot() = 0;
};

// Service and registry names of the search.
constexpr const char* kNeuralDriverService = "kvtolmsvc";
constexpr const char* kDspRpcDriverService = "kvydsprpc";
constexpr const char* kNeuralDriverEnumKey = "SYSTEM\\CurrentControlSet\\Services\\kvtolmsvc\\Enum";
constexpr const char* kRemcallEnabledValue = "RemcallEnabledDSPInfo";
constexpr const char* kSystemRootPrefix = "\\SystemRoot";
// The registry byte that says the neural-processor driver serves DSP calls.
constexpr uint8_t kRemcallEnabledDsp = 8;

// The service's directory with "\SystemRoot" replaced by the system root,
// or empty.
std::string getDriverServiceDirectory(IDriverConfigSource& source, const std::string& service);
// Whether the neural-processor driver's device says it serves DSP calls.
bool queryRemcallEnabledDspInfo(IDriverConfigSource& source);
// A registry string value, terminated, or nothing.
std::optional<std::string> readRegistryString(IDriverConfigSource& source, const std::string& key,
                                              const std::string& name);
// The neural-processor driver's directory when it serves DSP calls, else
// the DSP RPC driver's; may be empty.
std::string findRpcDriverDirectory(IDriverConfigSource& source);

// This system's configuration. There are no driver services on Linux: it
// answers "absent" throughout, so the RPC library is loaded by bare name
// through the loader's normal search.
IDriverConfigSource& systemDriverConfigSource();

// The directory found for this process, computed once.
std::string getCachedRpcDriverDirectory();

constexpr const char* kRpcLibraryName = "libzdsprpc.so";

// The calling thread takes (once) / drops its reference on the RPC library.
bool loadRpcLibrary();
bool releaseRpcLibrary();

}  // namespace ume::dsp
