/*
 * Checks a fully connected op in one pass. It reads the activation shape and the weights [units,
 * n], and derives batch by viewing the activation as [batch, n]. It then checks an optional bias
 * of length units, reads the optional keep_dims flag, and finally checks the output. batch and
 * units carry from the input checks to checkOutputShape, and keep_dims picks both the output rank
 * rule and the shape form.
 */
#include "Core/Validation/src/Operations/FullyConnectedValidator.hpp"

#include <vector>

#include "Core/Validation/src/Operations/ParamOperands.hpp"
#include "Core/Validation/src/Operations/ValidatorFamily.hpp"

namespace ume::core {

namespace {

// The activation as [batch, n]: any rank above 1 only needs its element count
// to be a multiple of n; rank 1 must be exactly n.
bool deriveBatch(const std::vector<uint32_t>& inDims, uint32_t n, uint32_t* batch) {
  // For in [2,3,4] and n 12 the total is 24 and batch is 2; with n 5 the remainder is 4, so the
  // input is refused.
  if (inDims.size() > 1) {
    uint32_t total = 1;
    for (uint32_t dim : inDims) total *= dim;
    // Zero-width weights divide nothing; refuse before taking the remainder.
    if (n == 0 || total % n != 0) {
      logValidationMessage(kLevelError,
                           "Input 0 was not reshapable to [batch, n]. Expected total activation dims %u to be a "
                           "multiple of n %u.\n",
                           total, n);
      return false;
    }
    *batch = total / n;
    return true;
  }
  // Rank 1: [12] with n 12 gives batch 1, while [10] is refused.
  if (inDims[0] != n) {
    logValidationMessage(kLevelError, "Mistmatch in n between in[0] and in[1]. %u != %u.\n", inDims[0], n);
    return false;
  }
  *batch = 1;
  return true;
}

// Three output forms, using in [2,3,12] and weights [5,12], which give batch 6. keep_dims needs
// [2,3,5]. Otherwise rank 2 needs [6,5], and rank 1 keeps lastIndex at 0 and only checks that its
// one size equals units, as in [5].
bool checkOutputShape(const std::vector<uint32_t>& inDims, const std::vector<uint32_t>& outDims, bool keepDims,
                      uint32_t batch, uint32_t units) {
  const uint32_t rank = static_cast<uint32_t>(outDims.size());
  uint32_t lastIndex = 0;
  if (keepDims) {
    uint32_t leadingProduct = 1;
    for (uint32_t m = 0; m + 1 < rank; ++m) {
      if (outDims[m] != inDims[m]) {
        logValidationMessage(kLevelError, "Batch dimensions at index %u unequal between in[0] and out[0]: %u != %u.\n",
                             m, inDims[m], outDims[m]);
        return false;
      }
      leadingProduct *= outDims[m];
    }
    // This differs from batch when the activation's last size is not n: in [2,6,6] with n 12 gives
    // batch 6 but a leading product of 12.
    if (leadingProduct != batch) {
      logValidationMessage(kLevelError,
                           "Total # of batches unequal between in[0] before after being reshaped to [batch, n]: # of "
                           "batches provided %u != # of batches after reshape $u\n.",
                           leadingProduct);
      return false;
    }
    lastIndex = rank - 1;
  } else if (rank == 2) {
    if (outDims[0] != batch) {
      logValidationMessage(kLevelError, "Mismatch in batch between inputs and outputs. %u != %u.\n", batch, outDims[0]);
      return false;
    }
    lastIndex = 1;
  }
  if (outDims[lastIndex] != units) {
    logValidationMessage(kLevelError, "Out[0] dimension at index %u was not equal to outer weights dim. %u != %u.\n ",
                         lastIndex, outDims[lastIndex], units);
    return false;
  }
  return true;
}

}  // namespace

Ume_ErrorHandle_t validateFullyConnected(const Ume_OpConfig_t& config) {
  if (!checkOpType(config, "FullyConnected")) return kValidationFailed;

  const Ume_Tensor_t* activation = firstInput(config, {2, 3});
  if (activation == nullptr) return kValidationFailed;
  const Ume_Tensor_t* weights = nextInput(config, 1);
  if (weights == nullptr || !checkRank(*weights, {2})) return kValidationFailed;
  const std::vector<uint32_t> inDims = tensorDimensions(*activation);
  const std::vector<uint32_t> weightDims = tensorDimensions(*weights);
  // Weights are read as [units, n]: the row count is the output width, and the column count must
  // fit the activation.
  const uint32_t units = weightDims[0];
  uint32_t batch = 0;
  if (!deriveBatch(inDims, weightDims[1], &batch) ||
      !checkOptionalVectorInput(config, 2, units, false,
                                "Mismatch in dimension of biases in[2] %u and weights outer dimension in[1] %u.\n")) {
    return kValidationFailed;
  }

  beginPhase(kKindParam);
  if (!checkCount(config, {0, 1})) return kValidationFailed;
  const OptionalParam keepDimsParam = optionalScalarParam(config, "keep_dims", {UME_DATATYPE_BOOL_8});
  if (!keepDimsParam.passed) return kValidationFailed;
  // An absent keep_dims means false.
  const bool keepDims = keepDimsParam.present() && scalarAsBool(*keepDimsParam.param);
  if (!checkFoundParams(config, keepDimsParam.present() ? 1 : 0)) return kValidationFailed;

  const Ume_Tensor_t* output = singleOutput(config);
  if (output == nullptr) return kValidationFailed;
  // With keep_dims the output keeps the activation's rank; otherwise it must be rank 1 or 2.
  const Rule outputRank = keepDims ? Rule::exactly(tensorRank(*activation)) : Rule{1, 2};
  if (!checkRank(*output, outputRank) || !checkSameDatatype(*activation, *output)) return kValidationFailed;
  return toStatus(checkOutputShape(inDims, tensorDimensions(*output), keepDims, batch, units));
}

ValidatorTable fullyConnectedValidators() {
  static constexpr ValidatorEntry kEntries[] = {{"FullyConnected", validateFullyConnected}};
  return makeValidatorTable(kEntries);
}

}  // namespace ume::core
