#include "Core/Validation/src/Operations/EmptyOperandChecks.hpp"

#include <cstring>
#include <vector>

#include "Core/Validation/src/Operations/ValidationCommonUtil.hpp"

namespace ume::core {

namespace {

// What an op needs of its operands' sizes.
struct EmptyRule {
  const char* opType;
  // Every output element is sampled from input 0: an empty input 0 cannot
  // feed a non-empty output.
  bool samplesInput;
  // The channel counts (last dimension) of input 0 and of output 0 must not
  // be 0: the kernels size their weights, bias and rows by them.
  bool inputChannels;
  bool outputChannels;
};

constexpr EmptyRule kRules[] = {
    {"Resize", true, false, false},
    {"ResizeBilinear", true, false, false},
    {"ResizeNearestNeighbor", true, false, false},
    {"Conv1d", false, true, true},
    {"Conv2d", false, true, true},
    {"Conv3d", false, true, true},
    {"DepthWiseConv1d", false, true, true},
    {"DepthWiseConv2d", false, true, true},
    {"TransposeConv1d", false, true, true},
    {"TransposeConv2d", false, true, true},
    {"TransposeConv3d", false, true, true},
    // An input row of depth 0 gives the bias, a sensible result.
    {"FullyConnected", false, false, true},
};

const EmptyRule* ruleOf(const char* opType) {
  if (opType == nullptr) return nullptr;
  for (const EmptyRule& rule : kRules) {
    if (std::strcmp(rule.opType, opType) == 0) return &rule;
  }
  return nullptr;
}

bool hasZeroDimension(const std::vector<uint32_t>& dims) {
  for (uint32_t d : dims) {
    if (d == 0) return true;
  }
  return false;
}

// True when the last dimension is 0; a tensor of rank 0 has no channels to lack.
bool lacksChannels(const std::vector<uint32_t>& dims) { return !dims.empty() && dims.back() == 0; }

}  // namespace

Ume_ErrorHandle_t validateEmptyOperands(const Ume_OpConfig_t& config) {
  const EmptyRule* rule = ruleOf(opTypeName(config));
  if (rule == nullptr || !isVersion1(config)) return kValidationPassed;
  const Ume_OpConfigV1_t& op = config.v1;
  if (op.numOfInputs == 0 || op.numOfOutputs == 0) return kValidationPassed;
  const Ume_Tensor_t& input = op.inputTensors[0];
  const Ume_Tensor_t& output = op.outputTensors[0];
  const std::vector<uint32_t> inDims = tensorDimensions(input);
  const std::vector<uint32_t> outDims = tensorDimensions(output);
  if (rule->samplesInput && hasZeroDimension(inDims) && !hasZeroDimension(outDims)) {
    logValidationMessage(
        kLevelError, "Input tensor %u of shape %s has no elements to fill output tensor %u of shape %s.\n",
        tensorId(input), dimensionsToString(inDims).c_str(), tensorId(output), dimensionsToString(outDims).c_str());
    return kValidationFailed;
  }
  if (rule->inputChannels && lacksChannels(inDims)) {
    logValidationMessage(kLevelError, "Input tensor %u has 0 channels.\n", tensorId(input));
    return kValidationFailed;
  }
  if (rule->outputChannels && lacksChannels(outDims)) {
    logValidationMessage(kLevelError, "Output tensor %u has 0 channels.\n", tensorId(output));
    return kValidationFailed;
  }
  return kValidationPassed;
}

}  // namespace ume::core
