// Enum fields of the application's records, read as the 32-bit words they
// are. An application may store any word in such a field; loading a value
// outside the enum's range as the enum is undefined, so every reader takes
// the word first and checks it against the defined set before converting.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>

#include "api/UmeOpConfig.h"
#include "api/UmeTensor.h"

namespace ume {

template <typename Enum>
inline uint32_t fieldWord(const Enum& field) {
  static_assert(sizeof(Enum) == sizeof(uint32_t), "API enums are 32-bit words");
  uint32_t word = 0;
  std::memcpy(&word, &field, sizeof word);
  return word;
}

inline bool isTensorV1(const Ume_Tensor_t& record) { return fieldWord(record.version) == UME_TENSOR_VERSION_1; }
inline bool isOpConfigV1(const Ume_OpConfig_t& config) { return fieldWord(config.version) == UME_OPCONFIG_VERSION_1; }

bool isKnownTensorType(uint32_t word);
bool isKnownDataType(uint32_t word);
bool isKnownMemType(uint32_t word);
bool isKnownEncoding(uint32_t word);
bool isKnownDefinition(uint32_t word);
bool isKnownParamType(uint32_t word);

// The name of the first enum field of a tensor record holding a word outside
// its enum ("version", "type", "dataType", "memType",
// "quantizeParams.quantizationEncoding", "quantizeParams.encodingDefinition"),
// or null when every one is defined.
const char* unknownTensorField(const Ume_Tensor_t& record);

// What is wrong with a per-axis quantization of a version-1 record whose
// enum fields are defined (arrays missing for a non-zero count, an axis
// outside the rank, a count other than the axis's size), or null.
const char* perAxisProblem(const Ume_TensorV1_t& tensor);

// The value checks below treat the four encodings alike: a per-tensor
// encoding (scale-offset, bit-width scale-offset) holds one scale and
// offset, a per-axis one (axis-scale-offset, bit-width axis-scale-offset)
// one per entry of its arrays.
//
// "quantization scale not finite and positive" when a scale of a defined
// encoding, or of a per-axis record without a per-axis problem (its arrays
// are copied whatever the definition), is NaN, infinite, zero or negative;
// null otherwise. No requantization can be built from such a scale.
const char* quantizationScaleProblem(const Ume_TensorV1_t& tensor);

// "quantization offset INT32_MIN has no zero point" when an offset of a
// defined encoding is INT32_MIN: the zero point is the negated offset,
// which int32 cannot hold, and kernels negate it back. Null otherwise.
const char* quantizationOffsetProblem(const Ume_TensorV1_t& tensor);

// The zero points an 8-bit data type can hold: [0, 255] for UINT_8 and
// UFIXED_POINT_8, [-128, 127] for INT_8 and SFIXED_POINT_8.
struct ZeroPointRange {
  int32_t low;
  int32_t high;
};
struct OffsetOutsideRange {
  int32_t offset;
  ZeroPointRange range;
};

// The first offset of a defined encoding of an 8-bit tensor whose zero
// point, the negated offset, lies outside its data type's range, or
// nothing. The quantized kernels form differences to
// the zero point and their products in 32 bits, and the XNNPACK operators
// take the zero point as a byte: both hold only for zero points within the
// element range.
std::optional<OffsetOutsideRange> eightBitOffsetOutsideRange(const Ume_TensorV1_t& tensor);

// The same for an op config and every record it holds (params, their
// scalars and tensors, inputs, outputs); null arrays are left to the
// config's own checks.
const char* unknownOpConfigField(const Ume_OpConfig_t& config);

}  // namespace ume
