/*
 * Holds the built-in model and support tables together with the lazily filled results of firmware
 * detection and of the service-library query. Detection runs once under a once_flag. Both record
 * lookups take m_mutex and query the service library on the first call of either kind. Once a
 * service record exists, every lookup returns it whatever its argument; otherwise lookups fall
 * back to the const built-in tables, read without the lock.
 */
#include "common/soc/SocDatabase.hpp"

#include <algorithm>

#include "common/soc/SocDetection.hpp"
#include "common/soc/SocServiceLibrary.hpp"

namespace ume::soc {

SocSources systemSocSources() {
  SocSources sources;
  sources.firmwareTables = makeAcpiTableDirectory();
  sources.serviceLibraryCandidates = defaultServiceLibraryCandidates();
  sources.firmwareMap = &socFirmwareMap();
  return sources;
}

SocDatabase::SocDatabase(SocSources sources)
    : m_modelTable(buildSocModelTable()), m_supportTable(buildSocSupportTable()), m_sources(std::move(sources)) {}

int32_t SocDatabase::detectSocId() {
  std::call_once(m_detectOnce, [this] {
    // Without firmware tables or a firmware map the chip stays 0.
    if (m_sources.firmwareTables && m_sources.firmwareMap != nullptr)
      m_detectedChip = soc::detectSocId(*m_sources.firmwareTables, *m_sources.firmwareMap);
  });
  return m_detectedChip;
}

const SocRecord* SocDatabase::firstRecordWithChip(int32_t chip) const {
  // The model table is ordered by model id, so the lowest model that lists the chip wins.
  for (const auto& [model, record] : m_modelTable)
    if (std::find(record.chipIds.begin(), record.chipIds.end(), chip) != record.chipIds.end()) return &record;
  return nullptr;
}

const SocRecord& SocDatabase::defaultRecord() const { return m_modelTable.at(kDefaultModelId); }

void SocDatabase::loadSocServiceLibrary(int32_t chip) {
  m_serviceRecord = querySocService(m_sources.serviceLibraryCandidates, chip, firstRecordWithChip(chip));
  // Set only after the query returns; if the query throws, the next lookup queries again.
  m_serviceQueried = true;
}

const SocRecord& SocDatabase::getRecordByChipId(int32_t chip) {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_serviceQueried) loadSocServiceLibrary(chip);
    if (m_serviceRecord) return *m_serviceRecord;
  }
  const SocRecord* record = firstRecordWithChip(chip);
  return record != nullptr ? *record : defaultRecord();
}

const SocRecord& SocDatabase::getRecordByModel(int32_t model) {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // A model lookup has no chip to pass, so a service record built here carries chip id 0.
    if (!m_serviceQueried) loadSocServiceLibrary(0);
    if (m_serviceRecord) return *m_serviceRecord;
  }
  auto it = m_modelTable.find(model);
  return it != m_modelTable.end() ? it->second : defaultRecord();
}

bool SocDatabase::isModelSupported(int32_t model) const {
  // The service record's id is always supported; any other model needs an entry set to true.
  if (model == kServiceModelId) return true;
  auto it = m_supportTable.find(model);
  return it != m_supportTable.end() && it->second;
}

}  // namespace ume::soc
