// The id of an API tensor record, the one field every layer reads from
// records that name a graph tensor (op configs, execute lists, parameters).
#pragma once

#include <cstdint>

#include "api/UmeTensor.h"
#include "common/RecordFields.hpp"

namespace ume {

// The record's id; 0 (no tensor has it) when the record is not version 1.
inline uint32_t recordId(const Ume_Tensor_t& record) { return isTensorV1(record) ? record.v1.id : 0; }

// The record's rank; 0 when the record is not version 1.
inline uint32_t recordRank(const Ume_Tensor_t& record) {
  return record.version == UME_TENSOR_VERSION_1 ? record.v1.rank : 0;
}

}  // namespace ume
