/*
 * Decides from an output record's encoding word, and its bit width where it has one, whether
 * Quantize writes codes for it.
 */
#include "common/QuantizeOutputEncodings.hpp"

#include "common/QuantizationReading.hpp"
#include "common/RecordFields.hpp"

namespace ume {

bool quantizeServesOutputEncoding(const Ume_QuantizeParams_t& record) {
  const uint32_t encoding = fieldWord(record.quantizationEncoding);
  if (encoding == UME_QUANTIZATION_ENCODING_SCALE_OFFSET || encoding == UME_QUANTIZATION_ENCODING_AXIS_SCALE_OFFSET) {
    return true;
  }
  // Bit-width axis scale-offset and unknown encodings are refused; the AsWritten reading yields
  // the bit width whatever the definition.
  return encoding == UME_QUANTIZATION_ENCODING_BW_SCALE_OFFSET &&
         readQuantization(record, RecordDefinitions::AsWritten).bitwidth == 8;
}

}  // namespace ume
