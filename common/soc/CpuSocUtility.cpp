/*
 * Answers whether the running SoC is supported by looking up its record in a SoC database, found
 * by detected chip id with a default model as the fallback.
 */
#include "common/soc/CpuSocUtility.hpp"

namespace ume::cpu {

CpuSocUtility::CpuSocUtility() : m_database(getInstance()) {}

CpuSocUtility::CpuSocUtility(soc::SocDatabase* database) : m_database(database) {}

soc::SocDatabase* CpuSocUtility::getInstance() {
  // A function-local static, so it is built once, on first use.
  static soc::SocDatabase database(soc::systemSocSources());
  return &database;
}

const soc::SocRecord& CpuSocUtility::currentSocRecord() {
  const int32_t chip = m_database->detectSocId();
  // A detected chip id of 0 falls back to the default model's record.
  return chip != 0 ? m_database->getRecordByChipId(chip) : m_database->getRecordByModel(soc::kDefaultModelId);
}

bool CpuSocUtility::isSocSupported() { return m_database->isModelSupported(currentSocRecord().model); }

bool isPlatformSupported() { return CpuSocUtility().isSocSupported(); }

}  // namespace ume::cpu
