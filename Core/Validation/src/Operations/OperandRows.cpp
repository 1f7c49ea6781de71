/*
 * Fetches an operand and chains its rank and optional data type checks, and logs the
 * missing-operand message from the validation context.
 */
#include "Core/Validation/src/Operations/OperandRows.hpp"

namespace ume::core {

namespace {

// Stops at the first refusal: a null tensor skips both checks, and an empty allowed list skips the
// data type check.
const Ume_Tensor_t* checkRow(const Ume_Tensor_t* tensor, const Rule& rank, DataTypes allowed) {
  if (tensor == nullptr || !checkRank(*tensor, rank)) return nullptr;
  if (allowed.size() != 0 && !checkDatatype(*tensor, allowed)) return nullptr;
  return tensor;
}

}  // namespace

const Ume_Tensor_t* rankedInput(const Ume_OpConfig_t& config, uint32_t position, const Rule& rank, DataTypes allowed) {
  return checkRow(nextInput(config, position), rank, allowed);
}

const Ume_Tensor_t* rankedOutput(const Ume_OpConfig_t& config, uint32_t position, const Rule& rank, DataTypes allowed) {
  return checkRow(nextOutput(config, position), rank, allowed);
}

// Kind and index come from the shared validation context, not from arguments; always returns
// false.
bool refuseMissing() {
  const ValidationContext& context = getValidationContext();
  return refuse("Received NULL for mandatory %s at index %u.\n", printable(context.getKind()),
                static_cast<uint32_t>(context.getIndex()));
}

}  // namespace ume::core
