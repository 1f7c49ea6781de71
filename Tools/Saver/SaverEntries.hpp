// The saver's interface-table entries. Each checks its arguments and
// handles in a fixed order, opens the output files, and hands the call to
// its recorder; the first failing step's code is the result.
#pragma once

#include "api/UmeInterface.h"

namespace ume::saver {

UmeInterface_t makeSaverInterface();

}  // namespace ume::saver
