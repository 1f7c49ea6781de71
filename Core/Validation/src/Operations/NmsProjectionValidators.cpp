/*
 * Checks the operand shapes, datatypes and scalar params of three box-suppression and
 * image-projection ops, and returns them as a table keyed by op type name. Each validator first
 * confirms the op type, then checks inputs, then calls beginPhase(kKindParam) and checks params,
 * then checks outputs, and returns kValidationFailed at the first rule that fails. MultiClassNms
 * and NonMaxSuppression also call beginPhase(kKindOutput) before their outputs. MultiClassNms
 * keeps in[0]'s batch and box count in a BatchAndBoxes record and compares every later operand
 * with it. NonMaxSuppression computes output[0]'s row count from in[0], in[1] and
 * max_boxes_selected.
 */
#include "Core/Validation/src/Operations/NmsProjectionValidators.hpp"

#include <algorithm>
#include <vector>

#include "Core/Validation/src/Operations/ParamOperands.hpp"
#include "Core/Validation/src/Operations/ValidatorFamily.hpp"

namespace ume::core {

namespace {

// in[0]'s batch and box count, which every other MultiClassNms operand repeats.
struct BatchAndBoxes {
  uint32_t batch;
  uint32_t numBoxes;
};

// Compares only dim 0, so dims must hold at least one entry. Every caller checks the tensor's rank
// before calling. On a mismatch it logs the expected and actual batch sizes.
bool checkBatch(const BatchAndBoxes& ref, const std::vector<uint32_t>& dims) {
  if (dims[0] == ref.batch) return true;
  logValidationMessage(kLevelError, "Mismatch in batch dimension. In[0] batch was %u but got %u.\n", ref.batch,
                       dims[0]);
  return false;
}

// Set checkNumBoxes only when the tensor has rank 2 or more, since it reads dims[1]. The
// extra-input loop passes rank > 1 for exactly this reason.
bool checkBatchAndNumBoxes(const BatchAndBoxes& ref, const Ume_Tensor_t& tensor, bool checkNumBoxes) {
  const std::vector<uint32_t> dims = tensorDimensions(tensor);
  if (!checkBatch(ref, dims)) return false;
  if (checkNumBoxes && dims[1] != ref.numBoxes) {
    logValidationMessage(kLevelError, "Mismatch in num boxes dimension. In[0] num boxes was %u but got %u.\n",
                         ref.numBoxes, dims[1]);
    return false;
  }
  return true;
}

}  // namespace

Ume_ErrorHandle_t validateMultiClassNms(const Ume_OpConfig_t& config) {
  if (!checkOpType(config, "MultiClassNms")) return kValidationFailed;

  // in[0] holds boxes as [batch, numBoxes, 4]. d0[2] is read directly after firstInput has
  // accepted in[0].
  const Ume_Tensor_t* in0 = firstInput(config, Rule::atLeast(2), {3});
  if (in0 == nullptr) return kValidationFailed;
  const std::vector<uint32_t> d0 = tensorDimensions(*in0);
  if (d0[2] != 4) {
    logValidationMessage(kLevelError, "Last dimension of in[0] was %u but exepected 4.\n", d0[2]);
    return kValidationFailed;
  }
  const BatchAndBoxes ref{d0[0], d0[1]};
  // in[1] is rank 3 and must repeat in[0]'s batch and box count. Its datatype later decides
  // out[1]'s datatype.
  const Ume_Tensor_t* in1 = nextInput(config, 1);
  if (in1 == nullptr || !checkRank(*in1, {3}) || !checkBatchAndNumBoxes(ref, *in1, true)) return kValidationFailed;
  // Inputs from index 2 on are optional. Each one present must have rank 1 or more and repeat the
  // batch, and also the box count when it has a second dim.
  for (uint32_t i = 2; i < numInputs(config); ++i) {
    const Ume_Tensor_t* extra = optionalInputAt(config, i);
    if (extra == nullptr) continue;
    if (nextInput(config, i) == nullptr || !checkRank(*extra, Rule::atLeast(1)) ||
        !checkBatchAndNumBoxes(ref, *extra, tensorRank(*extra) > 1)) {
      return kValidationFailed;
    }
  }

  beginPhase(kKindParam);
  if (!checkCount(config, {1, 2, 3})) return kValidationFailed;
  if (nextScalarParam(config, "iou_threshold", {F32}) == nullptr) return kValidationFailed;
  // found starts at 1 for the required iou_threshold. Each optional scalar that is present adds
  // one before the total goes to checkFoundParams.
  uint32_t found = 1;
  if (!countOptionalScalars(config, {"score_threshold", "soft_nms_sigma"}, {F32}, &found) ||
      !checkFoundParams(config, found)) {
    return kValidationFailed;
  }

  beginPhase(kKindOutput);
  if (!checkCount(config, Rule::atLeast(4))) return kValidationFailed;
  const Ume_Tensor_t* out0 = nextOutput(config, 0);
  if (out0 == nullptr || !checkRank(*out0, {3})) return kValidationFailed;
  const std::vector<uint32_t> boxesOut = tensorDimensions(*out0);
  if (!checkBatch(ref, boxesOut)) return kValidationFailed;
  if (boxesOut[2] != 4) {
    logValidationMessage(kLevelError, "Last dimension of out[0] was %u but exepected 4.\n", boxesOut[2]);
    return kValidationFailed;
  }
  // Dim 1 of out[0] is the maximum number of kept boxes. out[1], out[2] and every extra output
  // with a second dim must repeat it.
  const uint32_t maxBoxes = boxesOut[1];
  const Ume_Tensor_t* out1 = nextOutput(config, 1);
  if (out1 == nullptr || !checkRank(*out1, {2}) || !checkSameDatatype(*in1, *out1) ||
      !checkBatch(ref, tensorDimensions(*out1))) {
    return kValidationFailed;
  }
  if (tensorDimensions(*out1)[1] != maxBoxes) {
    logValidationMessage(kLevelError, "Max num boxes does not match between out[0] and out[1]. %u != %u.\n", maxBoxes,
                         tensorDimensions(*out1)[1]);
    return kValidationFailed;
  }
  const Ume_Tensor_t* out2 = nextOutput(config, 2);
  // out[2] is I32 and has exactly out[1]'s shape, [batch, maxBoxes].
  if (out2 == nullptr || !checkRank(*out2, {2}) || !checkDatatype(*out2, {I32}) || !checkSameShape(*out1, *out2)) {
    return kValidationFailed;
  }
  const Ume_Tensor_t* out3 = nextOutput(config, 3);
  // out[3] holds one U32 value per batch.
  if (out3 == nullptr || !checkRank(*out3, {1}) || !checkDatatype(*out3, {U32}) ||
      !checkBatch(ref, tensorDimensions(*out3))) {
    return kValidationFailed;
  }
  for (uint32_t i = 4; i < numOutputs(config); ++i) {
    const Ume_Tensor_t* extra = optionalOutputAt(config, i);
    if (extra == nullptr) continue;
    if (nextOutput(config, i) == nullptr) return kValidationFailed;
    // Extra output i pairs with input i - 2, so out[4] pairs with in[2] and must share its
    // datatype. If the paired input is missing, the datatype check is skipped. With 3 inputs the
    // count rule below requires 5 outputs.
    const Ume_Tensor_t* pairedInput = inputAt(config, i - 2);
    if (pairedInput != nullptr && !checkSameDatatype(*pairedInput, *extra)) return kValidationFailed;
    if (!checkRank(*extra, Rule::atLeast(1))) return kValidationFailed;
    const std::vector<uint32_t> dims = tensorDimensions(*extra);
    if (!checkBatch(ref, dims)) return kValidationFailed;
    if (dims.size() > 1 && dims[1] != maxBoxes) {
      logValidationMessage(kLevelError, "Max num boxes does not match between out[0] and out[%u]. %u != %u.\n", i,
                           maxBoxes, dims[1]);
      return kValidationFailed;
    }
  }
  // One extra output for each extra input.
  if (numOutputs(config) - 3 != numInputs(config) - 1) {
    logValidationMessage(kLevelError, "(M - 3) outputs value %u not equal to (m-1) inputs of value %u.\n",
                         numOutputs(config) - 3, numInputs(config) - 1);
    return kValidationFailed;
  }
  return kValidationPassed;
}

Ume_ErrorHandle_t validateNonMaxSuppression(const Ume_OpConfig_t& config) {
  if (!checkOpType(config, "NonMaxSuppression")) return kValidationFailed;

  // in[0] holds boxes as [batch, numBoxes, 4].
  const Ume_Tensor_t* in0 = firstInput(config, {2}, {3});
  if (in0 == nullptr) return kValidationFailed;
  const std::vector<uint32_t> d0 = tensorDimensions(*in0);
  if (d0[2] != 4) {
    logValidationMessage(kLevelError, "Incorrect Input[0] dimension at idx 2. Expected 4 but got %u.\n", d0[2]);
    return kValidationFailed;
  }
  // in[1] must have in[0]'s batch in dim 0 and in[0]'s box count in dim 2. Its dim 1 is free and
  // multiplies output[0]'s row count.
  const Ume_Tensor_t* in1 = nextInput(config, 1);
  if (in1 == nullptr || !checkRank(*in1, {3})) return kValidationFailed;
  const std::vector<uint32_t> d1 = tensorDimensions(*in1);
  if (d1[0] != d0[0]) {
    logValidationMessage(kLevelError, "Incorrect Input[1] dimension at idx 0. Expected %u but got %u.\n", d0[0], d1[0]);
    return kValidationFailed;
  }
  if (d1[2] != d0[1]) {
    logValidationMessage(kLevelError, "Incorrect Input[1] dimension at idx 2. Expected %u but got %u.\n", d0[1], d1[2]);
    return kValidationFailed;
  }

  beginPhase(kKindParam);
  if (!checkCount(config, {1, 2, 3})) return kValidationFailed;
  const Ume_Param_t* iou = nextScalarParam(config, "iou_threshold", {F32});
  if (iou == nullptr) return kValidationFailed;
  const float iouThreshold = scalarAsFloat(*iou);
  // Written so that NaN fails too.
  if (!(iouThreshold >= 0.0f && iouThreshold <= 1.0f)) {
    logValidationMessage(kLevelError, "iou_threshold param was set to %f but is expected to be in range [0, 1].\n",
                         static_cast<double>(iouThreshold));
    return kValidationFailed;
  }
  // found starts at 1 for iou_threshold. score_threshold and max_boxes_selected each add one when
  // present.
  uint32_t found = 1;
  if (!countOptionalScalars(config, {"score_threshold"}, {F32}, &found)) return kValidationFailed;
  const OptionalParam maxBoxes = optionalScalarParam(config, "max_boxes_selected", {U32});
  if (!maxBoxes.passed) return kValidationFailed;
  // kept is max_boxes_selected capped at in[1]'s box count, and stays 0 when the param is absent.
  // For example, a value of 10 with 100 boxes gives 10, and a value of 500 gives 100.
  uint32_t kept = 0;
  if (maxBoxes.present()) {
    ++found;
    kept = std::min(scalarAsUnsigned(*maxBoxes.param), d1[2]);
  }
  if (!checkFoundParams(config, found)) return kValidationFailed;

  beginPhase(kKindOutput);
  if (!checkCount(config, {1, 2})) return kValidationFailed;
  const Ume_Tensor_t* out0 = nextOutput(config, 0);
  if (out0 == nullptr || !checkRank(*out0, {2}) || !checkDatatype(*out0, {I32})) return kValidationFailed;
  const std::vector<uint32_t> dOut = tensorDimensions(*out0);
  // Output[0] needs d1[1] × batch × kept rows of 3 I32 values each. For example, batch 2, d1[1] =
  // 3 and kept 10 give 60 rows.
  const uint32_t selected = d1[1] * d0[0] * kept;
  if (dOut[0] != selected) {
    logValidationMessage(kLevelError, "Incorrect output[0] dimension at idx 0. Expected %u but got %u.\n", selected,
                         dOut[0]);
    return kValidationFailed;
  }
  if (dOut[1] != 3) {
    logValidationMessage(kLevelError, "Incorrect output[0] dimension at idx 1. Expected 3 but got %u.\n", dOut[1]);
    return kValidationFailed;
  }
  // output[1] is optional. When present, it must hold exactly one U32 element.
  const Ume_Tensor_t* count = optionalOutputAt(config, 1);
  if (count == nullptr) return kValidationPassed;
  if (nextOutput(config, 1) == nullptr || !checkRank(*count, {1}) || !checkDatatype(*count, {U32})) {
    return kValidationFailed;
  }
  if (tensorDimensions(*count)[0] != 1) {
    logValidationMessage(kLevelError, "Incorrect output[1] dimension at index 0. Expected 1 but got %u.\n",
                         tensorDimensions(*count)[0]);
    return kValidationFailed;
  }
  return kValidationPassed;
}

Ume_ErrorHandle_t validateImageProjectionTransform(const Ume_OpConfig_t& config) {
  if (!checkOpType(config, "ImageProjectionTransform")) return kValidationFailed;

  // in[0] is rank 4 and in[1] is a rank-2 F32 tensor. The single output must match in[0]'s shape.
  const Ume_Tensor_t* in0 = firstInput(config, {2}, {4});
  if (in0 == nullptr) return kValidationFailed;
  const Ume_Tensor_t* in1 = nextInput(config, 1);
  if (in1 == nullptr || !checkRank(*in1, {2}) || !checkDatatype(*in1, {F32})) return kValidationFailed;

  beginPhase(kKindParam);
  if (!checkCount(config, {0, 1})) return kValidationFailed;
  // interpolation_mode is the only param and may be left out. When present it must be 0 or 1 and
  // counts as the one found param.
  const OptionalParam mode = optionalScalarParam(config, "interpolation_mode", {U32});
  if (!mode.passed || (mode.present() && !checkValue(scalarAsUnsigned(*mode.param), {0, 1})) ||
      !checkFoundParams(config, mode.present() ? 1 : 0)) {
    return kValidationFailed;
  }

  const Ume_Tensor_t* out0 = singleOutput(config);
  return toStatus(out0 != nullptr && checkRank(*out0, {4}) && checkSameShape(*in0, *out0));
}

ValidatorTable nmsProjectionValidators() {
  // Maps each op type name to its validator.
  static constexpr ValidatorEntry kEntries[] = {
      {"ImageProjectionTransform", validateImageProjectionTransform},
      {"MultiClassNms", validateMultiClassNms},
      {"NonMaxSuppression", validateNonMaxSuppression},
  };
  return makeValidatorTable(kEntries);
}

}  // namespace ume::core
