/*
 * Maps the API's data types to TfLite types and element sizes, and wraps uint32 dimension lists as
 * TfLite int arrays. It also reads fields of API tensor and op-config records only when their
 * version is 1, giving null, zero or UNDEFINED otherwise. getTensorByteSize multiplies
 * apiElementSize by the record's dimensions to size a tensor, refusing any size above the 32-bit
 * limit.
 */
#include "CPU/src/TensorDataTypes.hpp"

#include <limits>
#include <vector>

namespace ume::cpu {

// Fixed-point types map to the TfLite integer of their width. The signed and unsigned 16- and
// 32-bit integers both map to the signed TfLite type, while the unsigned fixed-point ones map to
// unsigned TfLite types. UINT_64 and FLOAT_64 have no case and return 1.
int toTfLiteType(Ume_DataType_t code, TfLiteType& out) {
  switch (code) {
    case UME_DATATYPE_INT_8:
    case UME_DATATYPE_SFIXED_POINT_8: out = kTfLiteInt8; return 0;
    case UME_DATATYPE_INT_16:
    case UME_DATATYPE_UINT_16:
    case UME_DATATYPE_SFIXED_POINT_16: out = kTfLiteInt16; return 0;
    case UME_DATATYPE_INT_32:
    case UME_DATATYPE_UINT_32:
    case UME_DATATYPE_SFIXED_POINT_32: out = kTfLiteInt32; return 0;
    case UME_DATATYPE_INT_64: out = kTfLiteInt64; return 0;
    case UME_DATATYPE_UINT_8:
    case UME_DATATYPE_UFIXED_POINT_8: out = kTfLiteUInt8; return 0;
    case UME_DATATYPE_FLOAT_16: out = kTfLiteFloat16; return 0;
    case UME_DATATYPE_FLOAT_32: out = kTfLiteFloat32; return 0;
    case UME_DATATYPE_UFIXED_POINT_16: out = kTfLiteUInt16; return 0;
    case UME_DATATYPE_UFIXED_POINT_32: out = kTfLiteUInt32; return 0;
    case UME_DATATYPE_BOOL_8: out = kTfLiteBool; return 0;
    default: return 1;
  }
}

// Sizes exactly the types toTfLiteType can produce; kTfLiteFloat16 counts 2 bytes.
uint32_t tfLiteElementSize(TfLiteType type) {
  switch (type) {
    case kTfLiteFloat32:
    case kTfLiteInt32:
    case kTfLiteUInt32: return 4;
    case kTfLiteUInt8:
    case kTfLiteBool:
    case kTfLiteInt8: return 1;
    case kTfLiteInt64: return 8;
    case kTfLiteInt16:
    case kTfLiteFloat16:
    case kTfLiteUInt16: return 2;
    default: return 0;
  }
}

uint32_t apiElementSize(Ume_DataType_t code) {
  switch (code) {
    case UME_DATATYPE_INT_8:
    case UME_DATATYPE_UINT_8:
    case UME_DATATYPE_SFIXED_POINT_8:
    case UME_DATATYPE_UFIXED_POINT_8:
    case UME_DATATYPE_BOOL_8: return 1;
    case UME_DATATYPE_INT_16:
    case UME_DATATYPE_UINT_16:
    case UME_DATATYPE_FLOAT_16:
    case UME_DATATYPE_SFIXED_POINT_16:
    case UME_DATATYPE_UFIXED_POINT_16: return 2;
    case UME_DATATYPE_INT_32:
    case UME_DATATYPE_UINT_32:
    case UME_DATATYPE_FLOAT_32:
    case UME_DATATYPE_SFIXED_POINT_32:
    case UME_DATATYPE_UFIXED_POINT_32: return 4;
    case UME_DATATYPE_INT_64:
    case UME_DATATYPE_UINT_64:
    case UME_DATATYPE_FLOAT_64: return 8;
    default: return 0;
  }
}

// Null when the array cannot be created. Each value is cast to int, so one above INT_MAX does not
// keep its value.
TfLiteIntArray* toTfLiteIntArray(uint32_t count, const uint32_t* values) {
  TfLiteIntArray* array = TfLiteIntArrayCreate(static_cast<int>(count));
  if (array == nullptr) return nullptr;
  for (uint32_t i = 0; i < count; ++i) array->data[i] = static_cast<int>(values[i]);
  return array;
}

const char* getOpConfigName(const Ume_OpConfig_t* config) {
  return config != nullptr && config->version == UME_OPCONFIG_VERSION_1 ? config->v1.name : nullptr;
}

Ume_DataType_t getTensorDataType(const Ume_Tensor_t* tensor) {
  return tensor != nullptr && tensor->version == UME_TENSOR_VERSION_1 ? tensor->v1.dataType : UME_DATATYPE_UNDEFINED;
}

uint32_t* getTensorDims(const Ume_Tensor_t* tensor) {
  return tensor != nullptr && tensor->version == UME_TENSOR_VERSION_1 ? tensor->v1.dimensions : nullptr;
}

uint32_t getTensorRank(const Ume_Tensor_t* tensor) {
  return tensor != nullptr && tensor->version == UME_TENSOR_VERSION_1 ? tensor->v1.rank : 0;
}

// bytes is set to 1 before any check, so every failure leaves it at 1.
Ume_ErrorHandle_t getTensorByteSize(const Ume_Tensor_t* tensor, uint64_t& bytes) {
  bytes = 1;
  if (tensor == nullptr || tensor->version != UME_TENSOR_VERSION_1) return UME_TENSOR_ERROR_UNSUPPORTED_TENSOR_PARAM;
  const uint32_t elementSize = apiElementSize(tensor->v1.dataType);
  if (elementSize == 0) return UME_TENSOR_ERROR_UNSUPPORTED_TENSOR_PARAM;
  const uint32_t rank = tensor->v1.rank;
  if (rank > 0 && tensor->v1.dimensions == nullptr) return UME_TENSOR_ERROR_UNSUPPORTED_TENSOR_PARAM;
  // Byte sizes travel as the API's u32 dataSize: anything larger, or a
  // product that overflows on the way, cannot be described.
  constexpr uint64_t kLimit = std::numeric_limits<uint32_t>::max();
  // Starts from the element size, so a rank-0 tensor counts one element: FLOAT_32 of rank 0 gives
  // 4.
  uint64_t total = elementSize;
  for (uint32_t i = 0; i < rank; ++i) {
    const uint64_t dim = tensor->v1.dimensions[i];
    // The check runs before each multiply, so total never passes the limit. With 4-byte elements
    // and dimensions 65536 and 16384, the second check finds 262144 > 4294967295 / 16384 (262143)
    // and fails. A zero dimension skips the check and makes the total 0.
    if (dim != 0 && total > kLimit / dim) return UME_TENSOR_ERROR_UNSUPPORTED_TENSOR_PARAM;
    total *= dim;
  }
  bytes = total;
  return UME_SUCCESS;
}

}  // namespace ume::cpu
