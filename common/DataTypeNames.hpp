// Short names of the API's data type codes, one spelling for every layer:
// op support rows, validators and tests. The letters give the class (I
// signed, U unsigned, F float, SQ/UQ signed/unsigned fixed point, B bool),
// the digits the bit width.
#pragma once

#include "api/UmeCommon.h"

namespace ume {

namespace datatype {

constexpr Ume_DataType_t I8 = UME_DATATYPE_INT_8;              // 0x008
constexpr Ume_DataType_t I16 = UME_DATATYPE_INT_16;            // 0x016
constexpr Ume_DataType_t I32 = UME_DATATYPE_INT_32;            // 0x032
constexpr Ume_DataType_t I64 = UME_DATATYPE_INT_64;            // 0x064
constexpr Ume_DataType_t U8 = UME_DATATYPE_UINT_8;             // 0x108
constexpr Ume_DataType_t U16 = UME_DATATYPE_UINT_16;           // 0x116
constexpr Ume_DataType_t U32 = UME_DATATYPE_UINT_32;           // 0x132
constexpr Ume_DataType_t U64 = UME_DATATYPE_UINT_64;           // 0x164
constexpr Ume_DataType_t F16 = UME_DATATYPE_FLOAT_16;          // 0x216
constexpr Ume_DataType_t F32 = UME_DATATYPE_FLOAT_32;          // 0x232
constexpr Ume_DataType_t F64 = UME_DATATYPE_FLOAT_64;          // 0x264
constexpr Ume_DataType_t SQ4 = UME_DATATYPE_SFIXED_POINT_4;    // 0x304
constexpr Ume_DataType_t SQ8 = UME_DATATYPE_SFIXED_POINT_8;    // 0x308
constexpr Ume_DataType_t SQ16 = UME_DATATYPE_SFIXED_POINT_16;  // 0x316
constexpr Ume_DataType_t SQ32 = UME_DATATYPE_SFIXED_POINT_32;  // 0x332
constexpr Ume_DataType_t UQ4 = UME_DATATYPE_UFIXED_POINT_4;    // 0x404
constexpr Ume_DataType_t UQ8 = UME_DATATYPE_UFIXED_POINT_8;    // 0x408
constexpr Ume_DataType_t UQ16 = UME_DATATYPE_UFIXED_POINT_16;  // 0x416
constexpr Ume_DataType_t UQ32 = UME_DATATYPE_UFIXED_POINT_32;  // 0x432
constexpr Ume_DataType_t B8 = UME_DATATYPE_BOOL_8;             // 0x508

}  // namespace datatype

// Every namespace of the project reads them unqualified.
using namespace datatype;

}  // namespace ume
