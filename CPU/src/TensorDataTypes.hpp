// Data-type tables of the kernel adapter and small accessors of API tensor
// and op-config records.
#pragma once

#include <cstdint>

#include "TfLiteCompat/Common.h"
#include "api/UmeError.h"
#include "api/UmeOpConfig.h"

namespace ume::cpu {

// 0 and out set when the code has a TfLite type; 1 (out untouched) otherwise.
int toTfLiteType(Ume_DataType_t code, TfLiteType& out);

// Bytes per element of a TfLite type the map produces; 0 for any other type.
uint32_t tfLiteElementSize(TfLiteType type);

// Bytes per element of an API data type; 0 for a type without a size.
uint32_t apiElementSize(Ume_DataType_t code);

// A fresh TfLite array of the first count values; free with TfLiteIntArrayFree.
TfLiteIntArray* toTfLiteIntArray(uint32_t count, const uint32_t* values);

const char* getOpConfigName(const Ume_OpConfig_t* config);
Ume_DataType_t getTensorDataType(const Ume_Tensor_t* tensor);
uint32_t* getTensorDims(const Ume_Tensor_t* tensor);
uint32_t getTensorRank(const Ume_Tensor_t* tensor);

// Bytes of the tensor's elements (rank 0 counts one element).
// UME_TENSOR_ERROR_UNSUPPORTED_TENSOR_PARAM for a data type without a size, a
// null or non-version-1 record, or a size that overflows or does not fit the
// API's 32-bit dataSize; bytes stays 1 then.
Ume_ErrorHandle_t getTensorByteSize(const Ume_Tensor_t* tensor, uint64_t& bytes);

}  // namespace ume::cpu
