/*
 * Builds the table of native operations the backend reports, and builds it only once. Each entry
 * pairs the built-in package name with one type name from the fixed list below, and its third
 * field is an empty string. The array is a function-local static filled on the first call, so the
 * returned pointer stays valid for the life of the process and every caller sees the same entries.
 * The count comes back separately through an optional out-parameter.
 */
#include "DSP/src/NativeOps.hpp"

#include <array>

namespace ume::dsp {

namespace {

// clang-format off
constexpr const char* kNativeOpTypes[] = {
    "ArgbToRgb", "Argmax", "Argmin", "Batchnorm", "BatchToSpace", "BoxWithNmsLimit", "Cast",
    "ChannelShuffle", "Concat", "Conv2d", "Convert", "Correlation1D", "DepthToSpace",
    "DepthWiseConv2d", "Dequantize", "DetectionOutput", "ElementWiseAbs", "ElementWiseAdd",
    "ElementWiseCeil", "ElementWiseDivide", "ElementWiseEqual", "ElementWiseExp", "ElementWiseFloor",
    "ElementWiseFloorDiv", "ElementWiseGreater", "ElementWiseGreaterEqual", "ElementWiseLess",
    "ElementWiseLessEqual", "ElementWiseLog", "ElementWiseMaximum", "ElementWiseMinimum",
    "ElementWiseMultiply", "ElementWiseNeg", "ElementWiseNotEqual", "ElementWisePower",
    "ElementWiseRound", "ElementWiseRsqrt", "ElementWiseSelect", "ElementWiseSquaredDifference",
    "ElementWiseSquareRoot", "ElementWiseSubtract", "Elu", "ExtractGlimpse", "FullyConnected",
    "Gather", "GenerateProposals", "HardSwish", "ImageProjectionTransform", "InstanceNorm", "L2Norm",
    "Lrn", "Lstm", "MatMul", "Moments", "Nv12ToRgb", "Nv21ToRgb", "Pack", "Pad", "PoolAvg2d",
    "PoolMax2d", "PoolAvg3d", "PoolMax3d", "Prelu", "Quantize", "ReduceMax", "ReduceMean", "ReduceMin",
    "ReduceSum", "Relu", "Relu6", "ReluMinMax", "Reshape", "ResizeBilinear", "ResizeNearestNeighbor",
    "RoiAlign", "RoiPooling", "Sigmoid", "Softmax", "SpaceToBatch", "SpaceToDepth", "Split", "Squeeze",
    "StridedSlice", "Tanh", "Tile", "Transpose", "TransposeConv2d", "UnPack",
};
// clang-format on
constexpr uint32_t kNativeOpCount = sizeof kNativeOpTypes / sizeof kNativeOpTypes[0];
// The count is taken from the list itself, so adding or removing a name without changing this
// check fails the build.
static_assert(kNativeOpCount == 88, "the backend lists 88 native operations");

std::array<UmeBackend_OperationName_t, kNativeOpCount> makeNativeOperations() {
  std::array<UmeBackend_OperationName_t, kNativeOpCount> operations{};
  for (uint32_t i = 0; i < kNativeOpCount; ++i) operations[i] = {kBuiltinOpPackageName, kNativeOpTypes[i], ""};
  return operations;
}

}  // namespace

const UmeBackend_OperationName_t* nativeOperations(uint32_t* count) {
  static const std::array<UmeBackend_OperationName_t, kNativeOpCount> operations = makeNativeOperations();
  // A null count is accepted; the load-time step calls it that way just to build the table early.
  if (count != nullptr) *count = kNativeOpCount;
  return operations.data();
}

}  // namespace ume::dsp
