// The built-in SoC tables. The models are this project's own synthetic
// catalogue: ids 1 to 70 except multiples of 7, named "Generic SoC M<id>".
#include <string>

#include "common/soc/SocRecord.hpp"

namespace ume::soc {

namespace {

constexpr int32_t kLastModelId = 70;
constexpr int32_t kSupportedModels[] = {12, 24, 38, 52};

bool isCatalogued(int32_t model) { return model % 7 != 0; }

SocRecord catalogueRow(int32_t model) {
  SocRecord row;
  row.model = model;
  // Every model has chip id 1000 + id; even models also ship as 2000 + id.
  row.chipIds.push_back(1000 + model);
  if (model % 2 == 0) row.chipIds.push_back(2000 + model);
  if (model % 5 == 0) row.altNames.push_back("GSoC-" + std::to_string(model));

  SocHwInfo& hw = row.hwInfo;
  hw.sub1to5 = {4 + model % 5, 2 + model % 3, model % 4, 1, model / 10};
  hw.sub6 = model % 2;
  hw.sub7 = uint64_t{4096} << (model % 4);
  hw.sub8 = 100 + model;
  hw.sub9to12 = {model % 2 == 0, model % 3 == 0, model % 4 == 0, model > 40};
  hw.sub13 = model > 20 ? 1 : 0;
  hw.sub14 = 1 + model % 2;

  row.gpu.gpuId = 500 + model;
  row.gpu.gpuValue1 = uint64_t{1} << (20 + model % 8);
  row.gpu.gpuValue2 = static_cast<uint64_t>(model) * 1000;
  row.gpu.gpuName = "Generic GPU G" + std::to_string(model);
  row.value64 = kDefaultValue64;

  row.name = "Generic SoC M" + std::to_string(model);
  row.names.push_back(row.name);
  if (model % 10 == 0) row.names.push_back(row.name + " Plus");
  return row;
}

}  // namespace

SocModelTable buildSocModelTable() {
  SocModelTable table;
  SocRecord unknown;
  unknown.model = kDefaultModelId;
  unknown.chipIds = {0};
  unknown.name = "Unknown SoC";
  unknown.names = {unknown.name};
  table.emplace(kDefaultModelId, std::move(unknown));
  for (int32_t model = 1; model <= kLastModelId; ++model)
    if (isCatalogued(model)) table.emplace(model, catalogueRow(model));
  return table;
}

SocSupportTable buildSocSupportTable() {
  SocSupportTable table;
  for (int32_t model : kSupportedModels) table.emplace(model, true);
  return table;
}

const FirmwareMap& socFirmwareMap() {
  // Level-1 id in the high half, level-2 id in the low half.
  static const FirmwareMap map = {
      {0x00004E5800000C01ULL, 1012}, {0x00004E5800001801ULL, 1024}, {0x00004E5800002601ULL, 1038},
      {0x00004E5800003401ULL, 1052}, {0x00004E5800000101ULL, 1001}, {0x00004E5800000201ULL, 2002},
      {0x00004E5800000301ULL, 1003}, {0x00004E5800001001ULL, 1016}, {0x00004E5800002D01ULL, 1045},
      {0x00004E5800004501ULL, 1069},
  };
  return map;
}

}  // namespace ume::soc
