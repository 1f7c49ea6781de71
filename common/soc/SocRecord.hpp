// The description of one SoC model, as the built-in table and the SoC
// service library give it.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

namespace ume::soc {

// Marks the record built from the SoC service library.
constexpr int32_t kServiceModelId = 2147483647;
constexpr int32_t kDefaultModelId = 0;
constexpr uint64_t kDefaultValue64 = 68719476736ULL;

struct SocGpuInfo {
  int32_t gpuId = 0;
  uint64_t gpuValue1 = 0;
  uint64_t gpuValue2 = 0;
  std::string gpuName = "Unknown";
};

// One value per sub-id of hardware capability category 2, in storage order.
struct SocHwInfo {
  std::array<int32_t, 5> sub1to5{};
  uint32_t sub6 = 1;  // flag
  uint64_t sub7 = 0;
  int32_t sub8 = 0;
  std::array<bool, 4> sub9to12{};
  uint32_t sub13 = 0;  // flag
  int32_t sub14 = 1;
  int32_t sub15 = 2147483647;
  std::vector<int32_t> sub16;
  std::array<int32_t, 8> sub18to25{};
  bool sub17 = false;
  std::array<bool, 3> sub26to28{};
};

struct SocRecord {
  int32_t model = kDefaultModelId;
  std::vector<int32_t> chipIds;
  std::vector<std::string> altNames;
  SocHwInfo hwInfo;
  SocGpuInfo gpu;
  uint64_t value64 = kDefaultValue64;
  std::string name;
  std::vector<std::string> names;  // the name first, then any further names
};

using SocModelTable = std::map<int32_t, SocRecord>;
using SocSupportTable = std::map<int32_t, bool>;
using FirmwareMap = std::unordered_map<uint64_t, int32_t>;

SocModelTable buildSocModelTable();
SocSupportTable buildSocSupportTable();
// Firmware id (from the PPTT) to chip id; built once, at library load.
const FirmwareMap& socFirmwareMap();

// The FACP rule: firmware whose OEM revision is this value names the chip
// directly.
constexpr uint32_t kFacpOemRevision = 0x4E580A01u;
constexpr int32_t kFacpChipId = 1024;

}  // namespace ume::soc
