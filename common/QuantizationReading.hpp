// The one reader of a tensor's quantization record. An application record
// holds one of four encodings in a union, with a definition saying whether
// its values are given or left to the implementation; every layer that
// needs an operand's scale and zero point asks this reader what the record
// means, so that no two readers can disagree about which member of the
// union holds the values or which definitions count.
#pragma once

#include <cstdint>
#include <vector>

#include "api/UmeTensor.h"

namespace ume {

// How an operand's values map to real numbers.
enum class QuantizationForm {
  None,       // no usable record: no definition that counts, or no known encoding
  PerTensor,  // one scale and offset for every element
  PerAxis,    // one scale and offset per index along `axis`
};

// Which definitions a backend applies. The CPU backend computes with
// values it was given ("defined") only; a record whose values are left to
// the implementation to generate reads there as no record. The DSP backend
// carries both kinds to its processor.
// The checks of the values themselves read them as written, whatever the
// definition says.
enum class RecordDefinitions {
  DefinedOnly,
  DefinedOrGenerated,
  AsWritten,
};

// An operand's quantization as a backend applies it. Offsets keep the
// records' convention (real = scale × (q + offset)): the zero point is the
// negated offset.
struct OperandQuantization {
  QuantizationForm form = QuantizationForm::None;
  // The bit width of the bit-width encodings; 0 for the others.
  uint32_t bitwidth = 0;
  // PerTensor: the one pair.
  float scale = 0.0f;
  int32_t offset = 0;
  // PerAxis: one pair per index along the axis.
  int32_t axis = 0;
  std::vector<float> scales;
  std::vector<int32_t> offsets;

  bool isNone() const { return form == QuantizationForm::None; }
  bool isPerTensor() const { return form == QuantizationForm::PerTensor; }
  bool isPerAxis() const { return form == QuantizationForm::PerAxis; }
  // The number of scale-offset pairs: 0, 1, or the per-axis count.
  uint32_t count() const;
  // Pair i: the one pair of a per-tensor form, entry i of a per-axis one.
  float scaleAt(uint32_t i) const;
  int32_t offsetAt(uint32_t i) const;
};

// Whether two operands map equal stored values to equal real numbers: the
// same form, and the same pairs (and axis) where they hold any. The bit
// width is not compared; the ops that read it read it themselves.
bool sameValueMapping(const OperandQuantization& a, const OperandQuantization& b);

// Reads a record of either encoding family:
// - a definition the backend does not apply, an unknown definition or an
//   unknown encoding gives None;
// - the two per-tensor encodings give PerTensor, the bit width kept;
// - the two per-axis encodings give PerAxis, unless every entry holds one
//   scale and one offset: such a record says no more than that pair, and
//   gives PerTensor. A per-axis record without entries stays PerAxis.
//   Null bit-width offsets read as zeros, as the tensor's copy fills them;
//   null scales with a count (refused when the tensor is made) give None.
// Enum fields are read as the words the application stored.
OperandQuantization readQuantization(const Ume_QuantizeParams_t& record, RecordDefinitions definitions);

// The same for a tensor record; a record other than version 1 gives None.
OperandQuantization readQuantization(const Ume_Tensor_t& tensor, RecordDefinitions definitions);

}  // namespace ume
