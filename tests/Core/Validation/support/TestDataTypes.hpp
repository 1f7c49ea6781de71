// Short names of the data type codes the validator tests use.
#pragma once

#include "api/UmeCommon.h"

namespace ume::test {

// Each short name is a constexpr copy of the API's own enumerator, so a test can pass it wherever
// an Ume_DataType_t is expected and compare it directly with data types read back from a config.
constexpr Ume_DataType_t kF32 = UME_DATATYPE_FLOAT_32;
constexpr Ume_DataType_t kF16 = UME_DATATYPE_FLOAT_16;
constexpr Ume_DataType_t kI8 = UME_DATATYPE_INT_8;
constexpr Ume_DataType_t kI16 = UME_DATATYPE_INT_16;
constexpr Ume_DataType_t kI32 = UME_DATATYPE_INT_32;
constexpr Ume_DataType_t kI64 = UME_DATATYPE_INT_64;
constexpr Ume_DataType_t kU32 = UME_DATATYPE_UINT_32;
constexpr Ume_DataType_t kBool = UME_DATATYPE_BOOL_8;
constexpr Ume_DataType_t kU4Q = UME_DATATYPE_UFIXED_POINT_4;
constexpr Ume_DataType_t kU8Q = UME_DATATYPE_UFIXED_POINT_8;
constexpr Ume_DataType_t kS8Q = UME_DATATYPE_SFIXED_POINT_8;

}  // namespace ume::test
