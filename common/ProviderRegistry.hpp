// The library's list of provider records behind UmeInterface_getProviders.
#pragma once

#include <list>
#include <vector>

#include "api/UmeInterface.h"

namespace ume {

struct ProviderRegistry {
  std::list<UmeInterface_t> records;  // elements never move once added
  std::vector<const UmeInterface_t*> pointers;

  void add(const UmeInterface_t& record) {
    records.push_back(record);
    pointers.push_back(&records.back());
  }
};

ProviderRegistry& getProviderRegistry();

// The body of every backend's exported UmeInterface_getProviders.
Ume_ErrorHandle_t getProviders(const UmeInterface_t*** providerList, uint32_t* numProviders);

}  // namespace ume
