/*
 * Translates the numeric data type codes that tensors carry into the two facts the backend's
 * tensor handling needs: bytes per element and whether a type is fixed-point.
 */
#include "DSP/src/DspDataTypes.hpp"

namespace ume::dsp {

// Types that share a width share a case, so a new code must join the right group or it falls to
// the 0 default.
float dataTypeSize(uint32_t dataType) {
  switch (dataType) {
    case UME_DATATYPE_SFIXED_POINT_4:
    case UME_DATATYPE_UFIXED_POINT_4: return 0.5f;
    case UME_DATATYPE_INT_8:
    case UME_DATATYPE_UINT_8:
    case UME_DATATYPE_SFIXED_POINT_8:
    case UME_DATATYPE_UFIXED_POINT_8:
    case UME_DATATYPE_BOOL_8: return 1.0f;
    case UME_DATATYPE_INT_16:
    case UME_DATATYPE_UINT_16:
    case UME_DATATYPE_FLOAT_16:
    case UME_DATATYPE_SFIXED_POINT_16:
    case UME_DATATYPE_UFIXED_POINT_16: return 2.0f;
    case UME_DATATYPE_INT_32:
    case UME_DATATYPE_UINT_32:
    case UME_DATATYPE_FLOAT_32:
    case UME_DATATYPE_SFIXED_POINT_32:
    case UME_DATATYPE_UFIXED_POINT_32: return 4.0f;
    case UME_DATATYPE_INT_64:
    case UME_DATATYPE_UINT_64:
    case UME_DATATYPE_FLOAT_64: return 8.0f;
    default: return 0.0f;
  }
}

// Only the eight S/U fixed-point codes answer true; integer, float and bool codes do not.
bool isFixedPointDataType(uint32_t dataType) {
  switch (dataType) {
    case UME_DATATYPE_SFIXED_POINT_4:
    case UME_DATATYPE_SFIXED_POINT_8:
    case UME_DATATYPE_SFIXED_POINT_16:
    case UME_DATATYPE_SFIXED_POINT_32:
    case UME_DATATYPE_UFIXED_POINT_4:
    case UME_DATATYPE_UFIXED_POINT_8:
    case UME_DATATYPE_UFIXED_POINT_16:
    case UME_DATATYPE_UFIXED_POINT_32: return true;
    default: return false;
  }
}

}  // namespace ume::dsp
