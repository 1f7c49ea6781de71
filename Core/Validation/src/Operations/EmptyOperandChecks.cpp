#include "Core/Validation/src/Operations/EmptyOperandChecks.hpp"

#include <vector>

#include "Core/Validation/src/Operations/ValidationCommonUtil.hpp"

namespace ume::core {

namespace {

// What an op needs of its operands' sizes.
struct EmptyRule {
  const char* opType;
  // Every output element is sampled from input 0 at a position scaled from
  // the output's: the batch and spatial dimensions (all but the last) of
  // input 0 and of output 0 must not be 0.
  bool sampled;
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
    {"FullyConnected", false, false, true},
};

// True when a dimension other than the last is 0.
bool lacksPositions(const std::vector<uint32_t>& dims) {
  for (size_t k = 0; k + 1 < dims.size(); ++k) {
    if (dims[k] == 0) return true;
  }
  return false;
}

// True when the last dimension is 0; a tensor of rank 0 has no channels to lack.
bool lacksChannels(const std::vector<uint32_t>& dims) { return !dims.empty() && dims.back() == 0; }

}  // namespace

Ume_ErrorHandle_t validateEmptyOperands(const Ume_OpConfig_t& config) {
  const EmptyRule* rule = rowOfOpType(kRules, opTypeName(config));
  if (rule == nullptr || !isVersion1(config)) return kValidationPassed;
  const Ume_OpConfigV1_t& op = config.v1;
  if (op.numOfInputs == 0 || op.numOfOutputs == 0) return kValidationPassed;
  const Ume_Tensor_t& input = op.inputTensors[0];
  const Ume_Tensor_t& output = op.outputTensors[0];
  const std::vector<uint32_t> inDims = tensorDimensions(input);
  const std::vector<uint32_t> outDims = tensorDimensions(output);
  const auto refuseUnsampled = [](const char* kind, const Ume_Tensor_t& tensor, const std::vector<uint32_t>& dims) {
    logValidationMessage(kLevelError, "%s tensor %u of shape %s has no batch or spatial positions to resample.\n", kind,
                         tensorId(tensor), dimensionsToString(dims).c_str());
    return kValidationFailed;
  };
  if (rule->sampled && lacksPositions(inDims)) return refuseUnsampled("Input", input, inDims);
  if (rule->sampled && lacksPositions(outDims)) return refuseUnsampled("Output", output, outDims);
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
