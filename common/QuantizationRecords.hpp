// Writing and copying quantization records. Beside the reader
// (QuantizationReading.hpp), this is the one place that touches the
// members of a record's encoding union: a record made from a reading, a
// tensor's own copy of the per-axis arrays and their release, and the
// layout of a per-axis record as a tensor's creation checks it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "api/UmeTensor.h"
#include "common/QuantizationReading.hpp"

namespace ume {

// A record saying what a reading says, defined: scale-offset for a
// per-tensor reading (bit-width scale-offset where it keeps a bit width),
// axis-scale-offset for a per-axis one (bit-width axis-scale-offset where
// it keeps a bit width), no encoding for None. The per-axis arrays are the
// holder's own, so the record lives as long as the holder.
class QuantizationRecord {
public:
  explicit QuantizationRecord(const OperandQuantization& reading);
  QuantizationRecord(const QuantizationRecord&) = delete;
  QuantizationRecord& operator=(const QuantizationRecord&) = delete;

  const Ume_QuantizeParams_t& record() const { return m_record; }

private:
  Ume_QuantizeParams_t m_record{};
  std::vector<Ume_ScaleOffset_t> m_pairs;
  std::vector<float> m_scales;
  std::vector<int32_t> m_offsets;
};

// Rewrites the scale-offset values of a record (a node that computes its
// output's values at run time); definition and encoding stay.
void writeScaleOffset(Ume_QuantizeParams_t& record, float scale, int32_t offset);

// The fields of a per-axis encoding as written, before any reading.
struct PerAxisLayout {
  bool perAxis = false;  // an axis encoding of either family
  int32_t axis = 0;
  uint32_t count = 0;
  bool scalesGiven = false;   // the scales (pairs for axis-scale-offset) are not null
  bool offsetsGiven = false;  // the offsets (pairs for axis-scale-offset) are not null
};
PerAxisLayout perAxisLayout(const Ume_QuantizeParams_t& record);

// Makes `own` (a copy of the record's words) hold its own per-axis arrays,
// taken with `allocate`: pairs for axis-scale-offset, scales and offsets
// for the bit-width form, whose null offsets become zeros. False when an
// allocation fails; the arrays taken so far are in `own` for
// releasePerAxisArrays.
bool copyPerAxisArrays(Ume_QuantizeParams_t& own, const Ume_QuantizeParams_t& source,
                       const std::function<void*(size_t)>& allocate);

// Gives every per-axis array of `own` to `release` and clears its pointer.
void releasePerAxisArrays(Ume_QuantizeParams_t& own, const std::function<void(void*)>& release);

}  // namespace ume
