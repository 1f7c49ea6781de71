// The CPU backend's SoC check: backendCreate refuses an unsupported SoC.
#pragma once

#include "common/soc/SocDatabase.hpp"

namespace ume::cpu {

class CpuSocUtility {
public:
  // Over the process-wide database.
  CpuSocUtility();
  // Over a database of the caller's (tests).
  explicit CpuSocUtility(soc::SocDatabase* database);

  // The process-wide database, built by the first call.
  static soc::SocDatabase* getInstance();

  bool isSocSupported();
  // The record of the SoC the process runs on.
  const soc::SocRecord& currentSocRecord();

private:
  soc::SocDatabase* m_database;
};

// What backendCreate asks before it creates a backend: false means
// UME_COMMON_ERROR_PLATFORM_NOT_SUPPORTED. Throws std::bad_alloc when the
// detection runs out of memory (the entry answers UME_COMMON_ERROR_MEM_ALLOC
// and a later call detects again).
bool isPlatformSupported();

}  // namespace ume::cpu
