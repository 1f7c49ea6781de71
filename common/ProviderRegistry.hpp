// The library's list of provider records behind UmeInterface_getProviders.
#pragma once

#include <list>
#include <vector>

#include "api/UmeInterface.h"

namespace ume {

class LoadTimeSetUp;

struct ProviderRegistry {
  std::list<UmeInterface_t> records;  // elements never move once added
  std::vector<const UmeInterface_t*> pointers;

  // All or nothing: a record that cannot be listed is not kept either, so
  // a load-time registration that failed can simply run again.
  void add(const UmeInterface_t& record) {
    pointers.reserve(pointers.size() + 1);
    records.push_back(record);
    pointers.push_back(&records.back());
  }
};

ProviderRegistry& getProviderRegistry();

// The body of every backend's exported UmeInterface_getProviders.
Ume_ErrorHandle_t getProviders(const UmeInterface_t*** providerList, uint32_t* numProviders);

// The same once the library's load-time set-up is complete: while a step of
// it still fails, its status (UME_COMMON_ERROR_MEM_ALLOC when memory ran
// out), with nothing written.
Ume_ErrorHandle_t getProviders(LoadTimeSetUp& setUp, const UmeInterface_t*** providerList, uint32_t* numProviders);

}  // namespace ume
