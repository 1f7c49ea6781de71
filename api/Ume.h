/* Umbrella header of the C API. */
#ifndef UME_H
#define UME_H
#include "UmeInterface.h"
#endif
