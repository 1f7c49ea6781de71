// The quantization records of 8-bit operands, checked against how the op's
// arithmetic reads them, after the op type's validator:
// - an op that reads an operand's scale and zero point needs a record the
//   backend applies (the kernels would read scale 0 and zero point 0);
// - pairs that differ along an axis only where the arithmetic takes one
//   pair per index (weights, Dequantize's input);
// - an op that moves stored values needs its operands' records, where
//   they have one, to map stored values alike, pairs along an axis compared
//   where the op moves that axis (and refused where it reorders it);
// - an op that picks the index of an extreme stored value along an axis
//   needs one pair along that axis;
// - the conversions, which read the bit width, compute widths 4 and 8.
// Each refusal is logged naming the op, the tensor and the value.
#pragma once

#include "api/UmeOpConfig.h"
#include "common/QuantizationReading.hpp"

namespace ume::core {

// Runs after the op type's validator, reading each record with the
// definitions the calling backend applies. UME_SUCCESS or
// UME_OP_PACKAGE_ERROR_VALIDATION_FAILURE.
Ume_ErrorHandle_t validateQuantizationRecords(const Ume_OpConfig_t& config, RecordDefinitions definitions);

}  // namespace ume::core
