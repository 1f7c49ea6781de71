/*
 * Validates a "Gru" op config in three phases: inputs, then params, then outputs. Input size comes
 * from in[0]'s last dimension and hidden size from in[1]'s first. Every later weight, bias, state
 * and output is checked against those two sizes. Batch size depends on the "time_major" param, so
 * the initial state's batch dimension is checked only once the params have been read. The first
 * failing step returns kValidationFailed, and later steps are not run.
 */
#include "Core/Validation/src/Operations/GruValidator.hpp"

#include <vector>

#include "Core/Validation/src/Operations/ParamOperands.hpp"
#include "Core/Validation/src/Operations/ValidatorFamily.hpp"

namespace ume::core {

namespace {

// Input positions 7 to 12 hold optional rank-1 biases, and position 13 holds the optional initial
// state.
constexpr uint32_t kFirstBias = 7;
constexpr uint32_t kLastBias = 12;
constexpr uint32_t kInitialState = 13;

// Dimension `index` of a tensor of the given operand must be `expected`.
bool checkDimension(const char* operand, const std::vector<uint32_t>& dims, uint32_t index, uint32_t expected) {
  // Callers check rank before calling, so `index` is always inside `dims`.
  if (dims[index] == expected) return true;
  logValidationMessage(kLevelError, "Incorrect %s dimension at index %u. Expected %u but got %u.\n", operand, index,
                       expected, dims[index]);
  return false;
}

// A weight matrix of rank 2 whose shape matches an earlier one.
bool checkWeightLike(const Ume_OpConfig_t& config, uint32_t position, const Ume_Tensor_t& reference) {
  // nextInput fetches the operand at `position`; the tensor must then be rank 2 and have exactly
  // the reference's shape.
  const Ume_Tensor_t* weight = nextInput(config, position);
  return weight != nullptr && checkRank(*weight, {2}) && checkSameShape(reference, *weight);
}

}  // namespace

Ume_ErrorHandle_t validateGru(const Ume_OpConfig_t& config) {
  if (!checkOpType(config, "Gru")) return kValidationFailed;

  // firstInput receives the allowed input counts (7 to 14) and the rank in[0] must have (3);
  // reading sequence[2] below relies on that rank.
  const Ume_Tensor_t* in0 = firstInput(config, Rule::between(7, 14), {3});
  if (in0 == nullptr) return kValidationFailed;
  const std::vector<uint32_t> sequence = tensorDimensions(*in0);
  const uint32_t inputSize = sequence[2];

  const Ume_Tensor_t* in1 = nextInput(config, 1);
  if (in1 == nullptr || !checkRank(*in1, {2})) return kValidationFailed;
  const std::vector<uint32_t> inputWeights = tensorDimensions(*in1);
  // in[1] is read as [hidden, input]; its row count defines hiddenSize for every later check.
  const uint32_t hiddenSize = inputWeights[0];
  // in[2] and in[3] must match in[1]'s shape, so all three input weight matrices are [hidden,
  // input].
  if (!checkDimension("input[1]", inputWeights, 1, inputSize) || !checkWeightLike(config, 2, *in1) ||
      !checkWeightLike(config, 3, *in1)) {
    return kValidationFailed;
  }

  const Ume_Tensor_t* in4 = nextInput(config, 4);
  if (in4 == nullptr || !checkRank(*in4, {2})) return kValidationFailed;
  const std::vector<uint32_t> recurrentWeights = tensorDimensions(*in4);
  // in[4] must be square [hidden, hidden], and in[5] and in[6] copy its shape, e.g. hiddenSize 16
  // gives three [16, 16] matrices.
  if (!checkDimension("input[4]", recurrentWeights, 0, hiddenSize) ||
      !checkDimension("input[4]", recurrentWeights, 1, hiddenSize) || !checkWeightLike(config, 5, *in4) ||
      !checkWeightLike(config, 6, *in4)) {
    return kValidationFailed;
  }

  // Each bias position is optional; a present bias must be [hiddenSize], e.g. [16] passes and [32]
  // fails for hiddenSize 16.
  for (uint32_t position = kFirstBias; position <= kLastBias; ++position) {
    if (optionalInputAt(config, position) == nullptr) continue;
    const Ume_Tensor_t* bias = nextInput(config, position);
    if (bias == nullptr || !checkRank(*bias, {1})) return kValidationFailed;
    const uint32_t length = tensorDimensions(*bias)[0];
    if (length != hiddenSize) {
      logValidationMessage(kLevelError, "Incorrect input[%u] dimension at index 0. Expected %u but got %u.\n", position,
                           hiddenSize, length);
      return kValidationFailed;
    }
  }

  std::vector<uint32_t> initialState;
  // The initial state is checked only when there are exactly 14 inputs and in[13] is present. Its
  // shape must be [1, batch, hidden], and dimension 1 waits for the batch size.
  if (numInputs(config) == kInitialState + 1 && optionalInputAt(config, kInitialState) != nullptr) {
    const Ume_Tensor_t* in13 = nextInput(config, kInitialState);
    if (in13 == nullptr || !checkRank(*in13, {3})) return kValidationFailed;
    initialState = tensorDimensions(*in13);
    if (!checkDimension("input[13]", initialState, 0, 1) || !checkDimension("input[13]", initialState, 2, hiddenSize)) {
      return kValidationFailed;
    }
  }

  beginPhase(kKindParam);
  if (!checkCount(config, Rule::between(0, 3))) return kValidationFailed;
  uint32_t found = 0;
  // "direction" must be U32 with value 0 or 1; "linear_before_reset" only gets a type check.
  const OptionalParam direction = optionalScalarParam(config, "direction", {U32});
  if (!direction.passed || (direction.present() && !checkValue(scalarAsUnsigned(*direction.param), {0, 1}))) {
    return kValidationFailed;
  }
  const OptionalParam linearBeforeReset = optionalScalarParam(config, "linear_before_reset", {U32});
  if (!linearBeforeReset.passed) return kValidationFailed;
  const OptionalParam timeMajor = optionalScalarParam(config, "time_major", {B8});
  if (!timeMajor.passed) return kValidationFailed;
  // found counts the recognised params that are present and is passed to checkFoundParams.
  found += direction.present() + linearBeforeReset.present() + timeMajor.present();
  if (!checkFoundParams(config, found)) return kValidationFailed;

  // Time-major is the default. For in[0] [5, 2, 8], batch is 2 when time-major and 5 when
  // "time_major" is false.
  const bool isTimeMajor = !timeMajor.present() || scalarAsBool(*timeMajor.param);
  const uint32_t batchSize = isTimeMajor ? sequence[1] : sequence[0];
  if (!initialState.empty() && !checkDimension("input[13]", initialState, 1, batchSize)) return kValidationFailed;

  beginPhase(kKindOutput);
  if (!checkCount(config, {2})) return kValidationFailed;
  const Ume_Tensor_t* out0 = nextOutput(config, 0);
  if (out0 == nullptr || !checkRank(*out0, {3})) return kValidationFailed;
  const std::vector<uint32_t> outputs = tensorDimensions(*out0);
  // out[0] repeats in[0]'s first two dimensions in the same order whatever the time_major value,
  // with hiddenSize last.
  if (!checkDimension("output[0]", outputs, 0, sequence[0]) || !checkDimension("output[0]", outputs, 1, sequence[1]) ||
      !checkDimension("output[0]", outputs, 2, hiddenSize)) {
    return kValidationFailed;
  }
  const Ume_Tensor_t* out1 = nextOutput(config, 1);
  if (out1 == nullptr || !checkRank(*out1, {3})) return kValidationFailed;
  const std::vector<uint32_t> finalState = tensorDimensions(*out1);
  // out[1] is the final state [1, batch, hidden], and toStatus turns the combined result into the
  // return code.
  return toStatus(checkDimension("output[1]", finalState, 0, 1) &&
                  checkDimension("output[1]", finalState, 1, batchSize) &&
                  checkDimension("output[1]", finalState, 2, hiddenSize));
}

// Registers validateGru under the op type name "Gru".
ValidatorTable gruValidators() {
  static const ValidatorEntry kEntries[] = {
      {"Gru", validateGru},
  };
  return makeValidatorTable(kEntries);
}

}  // namespace ume::core
