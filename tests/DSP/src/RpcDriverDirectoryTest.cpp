// The RPC driver directory search over an in-memory system configuration.
#include "DSP/src/RpcDriverDirectory.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace ume::dsp {
namespace {

constexpr const char* kInstance = "PCI\\VEN_1&DEV_2\\3&4";
const std::string kInfoKey =
    std::string("SYSTEM\\CurrentControlSet\\Enum\\") + kInstance + "\\Device Parameters\\TOLM\\INFO";

// Answers the directory search from maps instead of the system. services maps a service name to
// its image path, values maps a registry key and value name to raw bytes, and root is the system
// root that paths are resolved against.
class MemoryDriverConfig : public IDriverConfigSource {
public:
  std::map<std::string, std::string> services;
  std::map<std::string, std::vector<uint8_t>> values;  // key + "|" + name
  std::string root;
  // The value read after its size was asked: grows by this many bytes,
  // for this many reads.
  uint32_t growBy = 0;
  int growTimes = 0;

  static std::vector<uint8_t> bytes(const std::string& text) { return {text.begin(), text.end()}; }

  // An unknown service answers nullopt; the cases that erase a service rely on this to make the
  // search fall back or give nothing.
  std::optional<std::string> serviceImagePath(const std::string& service) override {
    auto it = services.find(service);
    if (it == services.end()) return std::nullopt;
    return it->second;
  }

  // Follows a two-call size protocol. A null buffer asks only for the size; otherwise *size brings
  // the caller's capacity in and takes the value's current size out.
  ReadStatus readRegistryValue(const std::string& key, const std::string& name, ValueKind, void* buffer,
                               uint32_t* size) override {
    auto it = values.find(key + "|" + name);
    if (it == values.end()) return ReadStatus::Missing;
    std::vector<uint8_t>& value = it->second;
    if (buffer == nullptr) {
      *size = static_cast<uint32_t>(value.size());
      return ReadStatus::Ok;
    }
    // Growth happens only on a read with a buffer, after the size was asked. For example, with
    // growBy 5 the 19-byte instance is reported as 19, then becomes 24 before the copy, so the
    // caller's buffer is already too small.
    if (growTimes > 0) {
      --growTimes;
      value.insert(value.end(), growBy, 'x');
    }
    const uint32_t capacity = *size;
    *size = static_cast<uint32_t>(value.size());
    // Nothing is copied here, but *size already holds the new length, so the caller can retry with
    // a buffer that large.
    if (value.size() > capacity) return ReadStatus::MoreData;
    std::memcpy(buffer, value.data(), value.size());
    return ReadStatus::Ok;
  }

  // An empty root makes the search give no directory, as UnknownSystemRootGivesNothing checks.
  std::string systemRoot() override { return root; }

  // The neural-processor driver set up as a well-formed system has it.
  static MemoryDriverConfig wellFormed() {
    MemoryDriverConfig config;
    config.root = "C:\\Windows";
    config.services[kNeuralDriverService] = "\\SystemRoot\\System32\\DriverStore\\tolm\\kvtolm.sys";
    config.services[kDspRpcDriverService] = "\\SystemRoot\\System32\\DriverStore\\dsprpc\\kvydsprpc.sys";
    // Value "0" of the enum key holds the instance text with no trailing zero.
    config.values[std::string(kNeuralDriverEnumKey) + "|0"] = bytes(kInstance);
    // The one-byte value under which the neural driver's directory is chosen. The cases with byte
    // 7 or a two-byte value fall back to the RPC driver's directory.
    config.values[kInfoKey + "|" + kRemcallEnabledValue] = {8};
    return config;
  }
};

// The expected results: each service's image directory, with the \SystemRoot prefix replaced by
// root.
const std::string kNeuralDir = "C:\\Windows\\System32\\DriverStore\\tolm";
const std::string kDspRpcDir = "C:\\Windows\\System32\\DriverStore\\dsprpc";

struct SearchCase {
  const char* label;
  void (*change)(MemoryDriverConfig&);
  // An empty string means the search finds no directory.
  std::string expected;
};

class RpcDriverDirectorySearch : public ::testing::TestWithParam<SearchCase> {};

TEST_P(RpcDriverDirectorySearch, FindsTheDirectory) {
  MemoryDriverConfig config = MemoryDriverConfig::wellFormed();
  GetParam().change(config);
  EXPECT_EQ(findRpcDriverDirectory(config), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RpcDriverDirectorySearch,
    ::testing::Values(
        SearchCase{"NeuralDriverServesDsp", [](MemoryDriverConfig&) {}, kNeuralDir},
        SearchCase{"RegistryByteSevenFallsBack",
                   [](MemoryDriverConfig& c) { c.values[kInfoKey + "|" + kRemcallEnabledValue] = {7}; }, kDspRpcDir},
        SearchCase{"TwoByteValueFallsBack",
                   [](MemoryDriverConfig& c) {
                     c.values[kInfoKey + "|" + kRemcallEnabledValue] = {8, 0};
                   },
                   kDspRpcDir},
        SearchCase{"NoDeviceInstanceFallsBack",
                   [](MemoryDriverConfig& c) { c.values.erase(std::string(kNeuralDriverEnumKey) + "|0"); }, kDspRpcDir},
        SearchCase{"NoNeuralServiceFallsBack", [](MemoryDriverConfig& c) { c.services.erase(kNeuralDriverService); },
                   kDspRpcDir},
        SearchCase{"DriveLetterPathIsRefused",
                   [](MemoryDriverConfig& c) {
                     // Drive-letter paths are not used as given; with both services written this
                     // way the search gives nothing.
                     c.services[kNeuralDriverService] = "C:\\Drivers\\tolm\\kvtolm.sys";
                     c.services[kDspRpcDriverService] = "D:\\dsprpc\\kvydsprpc.sys";
                   },
                   ""},
        SearchCase{"OtherLetterCaseIsRefused",
                   [](MemoryDriverConfig& c) {
                     // The \SystemRoot prefix is matched with its exact letter case, so both the
                     // lower- and upper-case spellings are refused.
                     c.services[kNeuralDriverService] = "\\systemroot\\tolm\\kvtolm.sys";
                     c.services[kDspRpcDriverService] = "\\SYSTEMROOT\\dsprpc\\kvydsprpc.sys";
                   },
                   ""},
        SearchCase{"PathWithoutSeparatorIsNotUnderTheSystemRoot",
                   [](MemoryDriverConfig& c) {
                     c.services.erase(kNeuralDriverService);
                     // A bare file name has no separator, so it is not taken as lying under the
                     // system root.
                     c.services[kDspRpcDriverService] = "kvydsprpc.sys";
                   },
                   ""},
        // The system root comes from the system itself; without it there
        // is no directory (the environment is never asked).
        SearchCase{"UnknownSystemRootGivesNothing", [](MemoryDriverConfig& c) { c.root.clear(); }, ""},
        SearchCase{"NoServiceAtAll", [](MemoryDriverConfig& c) { c.services.clear(); }, ""}),
    [](const ::testing::TestParamInfo<SearchCase>& info) { return std::string(info.param.label); });

TEST(RpcDriverRegistryStrings, AValueWithoutTerminatorIsTerminated) {
  MemoryDriverConfig config = MemoryDriverConfig::wellFormed();
  // The stored bytes lack a terminator, yet the result equals kInstance exactly, with no extra or
  // missing character.
  const std::optional<std::string> value = readRegistryString(config, kNeuralDriverEnumKey, "0");
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(*value, kInstance);
}

TEST(RpcDriverRegistryStrings, AValueThatGrowsBetweenSizeAndReadIsReadAgain) {
  MemoryDriverConfig config = MemoryDriverConfig::wellFormed();
  config.growBy = 5;
  config.growTimes = 1;
  // The size query reports 19 bytes, and the read then finds 24 and answers MoreData. The helper
  // reads again with the new size and gets the grown text.
  const std::optional<std::string> value = readRegistryString(config, kNeuralDriverEnumKey, "0");
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(*value, std::string(kInstance) + "xxxxx");
}

TEST(RpcDriverRegistryStrings, AValueThatKeepsChangingIsGivenUp) {
  MemoryDriverConfig config = MemoryDriverConfig::wellFormed();
  config.growBy = 3;
  // Every read with a buffer grows the value by 3 bytes again, so each retry is short and the
  // helper gives up. growTimes applies to every value, so the remcall query's read also keeps
  // growing and that query answers false.
  config.growTimes = 100;
  EXPECT_FALSE(readRegistryString(config, kNeuralDriverEnumKey, "0").has_value());
  EXPECT_FALSE(queryRemcallEnabledDspInfo(config));
}

TEST(RpcDriverRegistryStrings, ATextWithAnEmbeddedTerminatorEndsThere) {
  MemoryDriverConfig config = MemoryDriverConfig::wellFormed();
  // The bytes after the embedded zero are dropped, so 'c' never appears in the result.
  config.values[std::string(kNeuralDriverEnumKey) + "|0"] = {'a', 'b', 0, 'c'};
  EXPECT_EQ(readRegistryString(config, kNeuralDriverEnumKey, "0"), std::optional<std::string>("ab"));
}

// On this system there are no driver services: the directory is empty and
// the library is found by bare name through the loader's normal search.
TEST(RpcDriverSystem, TheSystemSourceAnswersAbsent) {
  EXPECT_EQ(findRpcDriverDirectory(systemDriverConfigSource()), "");
  // The cached directory agrees with a fresh search.
  EXPECT_EQ(getCachedRpcDriverDirectory(), "");
}

TEST(RpcDriverLibrary, AThreadReferencesTheLibraryOnceAndReleasesIt) {
  EXPECT_TRUE(releaseRpcLibrary());  // nothing held yet
  const bool loaded = loadRpcLibrary();
  EXPECT_EQ(loadRpcLibrary(),
            loaded);  // a second call takes no second reference
  // The second load took no extra reference, so one release drops the only one. The next release
  // finds nothing held and still answers true.
  EXPECT_TRUE(releaseRpcLibrary());
  EXPECT_TRUE(releaseRpcLibrary());
}

}  // namespace
}  // namespace ume::dsp
