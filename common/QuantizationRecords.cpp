/*
 * Builds and copies the per-axis parts of quantization records. QuantizationRecord turns a reading
 * back into a defined record whose array pointers point into the holder's own vectors.
 * perAxisLayout reports a per-axis encoding's raw fields before anything is read.
 * copyPerAxisArrays gives a tensor's copy of a record its own arrays through a caller's allocate,
 * and releasePerAxisArrays hands them back through a caller's release, also after a copy that
 * failed partway.
 */
#include "common/QuantizationRecords.hpp"

#include <cstring>

#include "common/RecordFields.hpp"

namespace ume {

QuantizationRecord::QuantizationRecord(const OperandQuantization& reading) {
  // Set before the switch and overridden only for None, so every reading that holds values becomes
  // a defined record.
  m_record.encodingDefinition = UME_DEFINITION_DEFINED;
  switch (reading.form) {
    case QuantizationForm::None:
      m_record.encodingDefinition = UME_DEFINITION_UNDEFINED;
      m_record.quantizationEncoding = UME_QUANTIZATION_ENCODING_UNDEFINED;
      break;
    case QuantizationForm::PerTensor:
      // The bit width picks the family: a reading of a bit-width scale-offset record at 8 bits
      // gives back that encoding with 8, and one of a plain scale-offset record, whose bit width
      // is 0, gives a plain scale-offset record.
      if (reading.bitwidth != 0) {
        m_record.quantizationEncoding = UME_QUANTIZATION_ENCODING_BW_SCALE_OFFSET;
        m_record.bwScaleOffsetEncoding = {reading.bitwidth, reading.scale, reading.offset};
      } else {
        m_record.quantizationEncoding = UME_QUANTIZATION_ENCODING_SCALE_OFFSET;
        m_record.scaleOffsetEncoding = {reading.scale, reading.offset};
      }
      break;
    case QuantizationForm::PerAxis: {
      // The count comes from the scales; the reader fills offsets to the same length, and the loop
      // below indexes them by it.
      const auto count = static_cast<uint32_t>(reading.scales.size());
      if (reading.bitwidth != 0) {
        // The vectors are filled before their data() is taken and never resized afterwards, so the
        // record's pointers stay valid as long as the holder; copying is deleted so that no second
        // holder shares them.
        m_scales = reading.scales;
        m_offsets = reading.offsets;
        m_record.quantizationEncoding = UME_QUANTIZATION_ENCODING_BW_AXIS_SCALE_OFFSET;
        // Empty vectors give null pointers rather than whatever data() returns for an empty
        // vector.
        m_record.bwAxisScaleOffsetEncoding = {reading.bitwidth, reading.axis, count,
                                              m_scales.empty() ? nullptr : m_scales.data(),
                                              m_offsets.empty() ? nullptr : m_offsets.data()};
      } else {
        // The axis form holds one interleaved array, so the scales and offsets are zipped into
        // pairs.
        for (uint32_t i = 0; i < count; ++i) m_pairs.push_back({reading.scales[i], reading.offsets[i]});
        m_record.quantizationEncoding = UME_QUANTIZATION_ENCODING_AXIS_SCALE_OFFSET;
        m_record.axisScaleOffsetEncoding = {reading.axis, count, m_pairs.empty() ? nullptr : m_pairs.data()};
      }
      break;
    }
  }
}

void writeScaleOffset(Ume_QuantizeParams_t& record, float scale, int32_t offset) {
  // Only the scaleOffsetEncoding member is written; the encoding word is not consulted.
  record.scaleOffsetEncoding.scale = scale;
  record.scaleOffsetEncoding.offset = offset;
}

PerAxisLayout perAxisLayout(const Ume_QuantizeParams_t& record) {
  PerAxisLayout layout;
  // Encodings that are not per-axis leave the default layout, with perAxis false.
  switch (fieldWord(record.quantizationEncoding)) {
    case UME_QUANTIZATION_ENCODING_AXIS_SCALE_OFFSET: {
      const Ume_AxisScaleOffset_t& e = record.axisScaleOffsetEncoding;
      // The axis form keeps scales and offsets in one pairs array, so both flags follow that one
      // pointer.
      layout = {true, e.axis, e.numScaleOffsets, e.scaleOffset != nullptr, e.scaleOffset != nullptr};
      break;
    }
    case UME_QUANTIZATION_ENCODING_BW_AXIS_SCALE_OFFSET: {
      const Ume_BwAxisScaleOffset_t& e = record.bwAxisScaleOffsetEncoding;
      layout = {true, e.axis, e.numElements, e.scales != nullptr, e.offsets != nullptr};
      break;
    }
    default: break;
  }
  return layout;
}

bool copyPerAxisArrays(Ume_QuantizeParams_t& own, const Ume_QuantizeParams_t& source,
                       const std::function<void*(size_t)>& allocate) {
  // Encodings without per-axis arrays leave `own` as it is and succeed.
  if (source.quantizationEncoding == UME_QUANTIZATION_ENCODING_AXIS_SCALE_OFFSET) {
    const Ume_AxisScaleOffset_t& from = source.axisScaleOffsetEncoding;
    // Cleared before anything else, so `own` never keeps the source's pointer that came along with
    // the copied words; after any early return it holds null or an array of its own.
    own.axisScaleOffsetEncoding.scaleOffset = nullptr;
    // Widened to 64 bits before multiplying, so a count near 2^32 does not wrap in 32-bit
    // arithmetic.
    const uint64_t bytes = uint64_t{from.numScaleOffsets} * sizeof(Ume_ScaleOffset_t);
    // A zero count allocates nothing and leaves the pointer null.
    if (bytes == 0) return true;
    auto* pairs = static_cast<Ume_ScaleOffset_t*>(allocate(bytes));
    if (pairs == nullptr) return false;
    if (from.scaleOffset != nullptr) std::memcpy(pairs, from.scaleOffset, bytes);
    own.axisScaleOffsetEncoding.scaleOffset = pairs;
  } else if (source.quantizationEncoding == UME_QUANTIZATION_ENCODING_BW_AXIS_SCALE_OFFSET) {
    const Ume_BwAxisScaleOffset_t& from = source.bwAxisScaleOffsetEncoding;
    Ume_BwAxisScaleOffset_t& to = own.bwAxisScaleOffsetEncoding;
    to.scales = nullptr;
    to.offsets = nullptr;
    const uint64_t count = from.numElements;
    if (count == 0) return true;
    // Both allocations are made before either is checked; when only one succeeds, it stays in
    // `to`, where releasePerAxisArrays finds it.
    to.scales = static_cast<float*>(allocate(count * sizeof(float)));
    to.offsets = static_cast<int32_t*>(allocate(count * sizeof(int32_t)));
    if (to.scales == nullptr || to.offsets == nullptr) return false;
    if (from.scales != nullptr) std::memcpy(to.scales, from.scales, count * sizeof(float));
    if (from.offsets != nullptr) {
      std::memcpy(to.offsets, from.offsets, count * sizeof(int32_t));
    } else {
      // Null source offsets become zeros, as the reader reads them.
      std::memset(to.offsets, 0, count * sizeof(int32_t));
    }
  }
  return true;
}

void releasePerAxisArrays(Ume_QuantizeParams_t& own, const std::function<void(void*)>& release) {
  // release receives the pointer even when it is null (a zero count or a failed allocation);
  // clearing it afterwards means a second call passes null instead of the same array.
  if (own.quantizationEncoding == UME_QUANTIZATION_ENCODING_AXIS_SCALE_OFFSET) {
    release(own.axisScaleOffsetEncoding.scaleOffset);
    own.axisScaleOffsetEncoding.scaleOffset = nullptr;
  } else if (own.quantizationEncoding == UME_QUANTIZATION_ENCODING_BW_AXIS_SCALE_OFFSET) {
    release(own.bwAxisScaleOffsetEncoding.scales);
    release(own.bwAxisScaleOffsetEncoding.offsets);
    own.bwAxisScaleOffsetEncoding.scales = nullptr;
    own.bwAxisScaleOffsetEncoding.offsets = nullptr;
  }
}

}  // namespace ume
