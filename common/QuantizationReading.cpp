/*
 * Turns a quantization record into an OperandQuantization. readQuantization filters by definition
 * through appliesDefinition, then picks the union member by the encoding word, copying per-axis
 * values into vectors; perAxis collapses a per-axis record whose entries all match into the
 * per-tensor form. count, scaleAt and offsetAt then let callers walk the pairs of either form with
 * one loop, and sameValueMapping compares two readings.
 */
#include "common/QuantizationReading.hpp"

#include "common/RecordFields.hpp"

namespace ume {

uint32_t OperandQuantization::count() const {
  switch (form) {
    case QuantizationForm::PerTensor: return 1;
    case QuantizationForm::PerAxis: return static_cast<uint32_t>(scales.size());
    case QuantizationForm::None: break;
  }
  // A None reading has no pairs, so a loop up to count() visits nothing.
  return 0;
}

// Per-tensor readings give the one pair for any i; per-axis readings check i with at(), which
// throws std::out_of_range past the end.
float OperandQuantization::scaleAt(uint32_t i) const { return isPerAxis() ? scales.at(i) : scale; }

int32_t OperandQuantization::offsetAt(uint32_t i) const { return isPerAxis() ? offsets.at(i) : offset; }

bool sameValueMapping(const OperandQuantization& a, const OperandQuantization& b) {
  // Forms are compared first, so a per-tensor reading never equals a per-axis one, even one that
  // holds the same single pair.
  if (a.form != b.form) return false;
  switch (a.form) {
    case QuantizationForm::None: return true;
    // Plain float equality: a NaN scale makes a reading differ even from a copy of itself.
    case QuantizationForm::PerTensor: return a.scale == b.scale && a.offset == b.offset;
    case QuantizationForm::PerAxis: return a.axis == b.axis && a.scales == b.scales && a.offsets == b.offsets;
  }
  return false;
}

namespace {

bool appliesDefinition(uint32_t definition, RecordDefinitions definitions) {
  // DEFINED passes every mode and AsWritten passes any word, unknown ones too; IMPL_GENERATED
  // passes only DefinedOrGenerated, and UNDEFINED only AsWritten.
  if (definition == UME_DEFINITION_DEFINED || definitions == RecordDefinitions::AsWritten) return true;
  return definition == UME_DEFINITION_IMPL_GENERATED && definitions == RecordDefinitions::DefinedOrGenerated;
}

OperandQuantization perTensor(uint32_t bitwidth, float scale, int32_t offset) {
  OperandQuantization q;
  q.form = QuantizationForm::PerTensor;
  q.bitwidth = bitwidth;
  q.scale = scale;
  q.offset = offset;
  return q;
}

// A per-axis reading, or the per-tensor one of its pair when every entry
// holds the same one.
OperandQuantization perAxis(uint32_t bitwidth, int32_t axis, std::vector<float> scales, std::vector<int32_t> offsets) {
  // Starts false for no entries, so an empty record stays PerAxis. Example: scales {0.5, 0.5} with
  // offsets {3, 3} give PerTensor 0.5, 3; offsets {3, 4} keep PerAxis. Offsets are indexed
  // alongside scales, so the two vectors must be the same length.
  bool oneValue = !scales.empty();
  for (size_t i = 1; oneValue && i < scales.size(); ++i) {
    oneValue = scales[i] == scales[0] && offsets[i] == offsets[0];
  }
  if (oneValue) return perTensor(bitwidth, scales[0], offsets[0]);
  OperandQuantization q;
  q.form = QuantizationForm::PerAxis;
  q.bitwidth = bitwidth;
  q.axis = axis;
  q.scales = std::move(scales);
  q.offsets = std::move(offsets);
  return q;
}

}  // namespace

OperandQuantization readQuantization(const Ume_QuantizeParams_t& record, RecordDefinitions definitions) {
  if (!appliesDefinition(fieldWord(record.encodingDefinition), definitions)) return {};
  switch (fieldWord(record.quantizationEncoding)) {
    case UME_QUANTIZATION_ENCODING_SCALE_OFFSET:
      // This encoding has no bit-width field, so the reading keeps 0.
      return perTensor(0, record.scaleOffsetEncoding.scale, record.scaleOffsetEncoding.offset);
    case UME_QUANTIZATION_ENCODING_BW_SCALE_OFFSET: {
      const Ume_BwScaleOffset_t& e = record.bwScaleOffsetEncoding;
      return perTensor(e.bitwidth, e.scale, e.offset);
    }
    case UME_QUANTIZATION_ENCODING_AXIS_SCALE_OFFSET: {
      const Ume_AxisScaleOffset_t& e = record.axisScaleOffsetEncoding;
      // A count with null pairs gives None instead of reading through null; a zero count continues
      // and gives an empty PerAxis.
      if (e.numScaleOffsets != 0 && e.scaleOffset == nullptr) return {};
      std::vector<float> scales(e.numScaleOffsets);
      std::vector<int32_t> offsets(e.numScaleOffsets);
      for (uint32_t i = 0; i < e.numScaleOffsets; ++i) {
        scales[i] = e.scaleOffset[i].scale;
        offsets[i] = e.scaleOffset[i].offset;
      }
      return perAxis(0, e.axis, std::move(scales), std::move(offsets));
    }
    case UME_QUANTIZATION_ENCODING_BW_AXIS_SCALE_OFFSET: {
      const Ume_BwAxisScaleOffset_t& e = record.bwAxisScaleOffsetEncoding;
      if (e.numElements != 0 && e.scales == nullptr) return {};
      std::vector<float> scales(e.scales, e.scales + e.numElements);
      // Offsets start as zeros and are replaced only when given, so null offsets read as zeros.
      std::vector<int32_t> offsets(e.numElements, 0);
      if (e.offsets != nullptr) offsets.assign(e.offsets, e.offsets + e.numElements);
      return perAxis(e.bitwidth, e.axis, std::move(scales), std::move(offsets));
    }
    default: return {};
  }
}

OperandQuantization readQuantization(const Ume_Tensor_t& tensor, RecordDefinitions definitions) {
  if (!isTensorV1(tensor)) return {};
  return readQuantization(tensor.v1.quantizeParams, definitions);
}

}  // namespace ume
