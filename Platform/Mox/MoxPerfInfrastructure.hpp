// Interface slot 39: the performance infrastructure, whose operations
// journal every call with the decoded power and memory configs.
#pragma once

#include "api/UmeInterface.h"

namespace ume::moxsim {

Ume_ErrorHandle_t deviceGetInfrastructure(const UmeDevice_Infrastructure_t* deviceInfra);

}  // namespace ume::moxsim
