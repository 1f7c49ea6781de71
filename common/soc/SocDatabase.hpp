// The process-wide SoC state: the built-in tables, and the record built
// from the SoC service library, which is asked at most once.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/soc/FirmwareTables.hpp"
#include "common/soc/SocRecord.hpp"

namespace ume::soc {

// Where the database learns about the machine.
struct SocSources {
  std::shared_ptr<IFirmwareTables> firmwareTables;
  std::vector<std::string> serviceLibraryCandidates;
  const FirmwareMap* firmwareMap = nullptr;
};

// The running system: ACPI tables from sysfs, the service library beside
// the CPU backend library.
SocSources systemSocSources();

class SocDatabase {
public:
  explicit SocDatabase(SocSources sources);

  // The chip id of the machine, 0 when unknown; detected once.
  int32_t detectSocId();

  // The first lookup of either kind asks the service library. A record
  // returned stays valid for the life of the database.
  const SocRecord& getRecordByChipId(int32_t chip);
  const SocRecord& getRecordByModel(int32_t model);
  bool isModelSupported(int32_t model) const;

  const SocModelTable& modelTable() const { return m_modelTable; }

private:
  // Called with m_mutex held.
  void loadSocServiceLibrary(int32_t chip);
  const SocRecord* firstRecordWithChip(int32_t chip) const;
  const SocRecord& defaultRecord() const;

  const SocModelTable m_modelTable;
  const SocSupportTable m_supportTable;
  const SocSources m_sources;
  std::optional<SocRecord> m_serviceRecord;
  bool m_serviceQueried = false;
  std::mutex m_mutex;
  std::once_flag m_detectOnce;
  int32_t m_detectedChip = 0;
};

}  // namespace ume::soc
