// The built-in op types and the factories that build their node classes,
// registered into the core's op-type registry while the library loads.
#include "CPU/nodes/BuiltinOps.hpp"

#include <vector>

#include "CPU/nodes/ActivationNodes.hpp"
#include "CPU/nodes/DenseNodes.hpp"
#include "CPU/nodes/NodeCreation.hpp"
#include "CPU/nodes/PoolingNodes.hpp"
#include "CPU/nodes/XnnPackChoice.hpp"

namespace ume::cpu {

namespace {

using FactoryFunction = NodeResult (*)(Ume_OpConfig_t, Ume_GraphHandle_t);

struct BuiltinOp {
  const char* typeName;
  FactoryFunction factory;
};

// The built-in op types in registration order. A row whose node class is
// not built yet names the class in its comment and answers
// UME_COMMON_ERROR_NOT_SUPPORTED until the class replaces the placeholder
// with createNode<Class>.
const std::vector<BuiltinOp>& builtinOps() {
  static const std::vector<BuiltinOp> ops = {
      {"RoiAlign", nodeClassNotBuilt},                      // UmeNode_TfRoiAlign
      {"TransposeConv2d", nodeClassNotBuilt},               // UmeNode_TfTransposeConv2D
      {"TransposeConv3d", nodeClassNotBuilt},               // UmeNode_TfTransposeConv3D
      {"TopK", nodeClassNotBuilt},                          // UmeNode_TfTopK
      {"Tile", nodeClassNotBuilt},                          // UmeNode_TfTile
      {"Tanh", createNode<UmeNode_TfTanh>},
      {"StridedSlice", nodeClassNotBuilt},                  // UmeNode_TfStridedSlice
      {"Squeeze", nodeClassNotBuilt},                       // UmeNode_TfSqueeze
      {"Split", nodeClassNotBuilt},                         // UmeNode_TfSplit
      {"SpaceToDepth", nodeClassNotBuilt},                  // UmeNode_TfSpaceToDepth
      {"SpaceToBatch", nodeClassNotBuilt},                  // UmeNode_TfSpaceToBatch
      {"Sigmoid", createNode<UmeNode_TfSigmoid>},
      {"RoiPooling", nodeClassNotBuilt},                    // UmeNode_TfRoiPooling
      {"CropAndResize", nodeClassNotBuilt},                 // UmeNode_TfRoiCropResize
      {"Resize", nodeClassNotBuilt},                        // UmeNode_TfResize
      {"ResizeNearestNeighbor", nodeClassNotBuilt},         // UmeNode_TfResizeNearestNeighbor
      {"ResizeBilinear", nodeClassNotBuilt},                // UmeNode_TfResizeBilinear
      {"Reshape", nodeClassNotBuilt},                       // UmeNode_TfReshape
      {"ReduceSum", nodeClassNotBuilt},                     // UmeNode_ReduceSum
      {"ReduceProd", nodeClassNotBuilt},                    // UmeNode_ReduceProd
      {"ReduceMin", nodeClassNotBuilt},                     // UmeNode_ReduceMin
      {"ReduceMean", nodeClassNotBuilt},                    // UmeNode_ReduceMean
      {"ReduceMax", nodeClassNotBuilt},                     // UmeNode_ReduceMax
      {"Quantize", nodeClassNotBuilt},                      // UmeNode_TfQuantize
      {"Prelu", createNode<UmeNode_TfPrelu>},
      {"Pad", nodeClassNotBuilt},                           // UmeNode_TfPad
      {"Pack", nodeClassNotBuilt},                          // UmeNode_TfPack
      {"Nv12ToRgb", nodeClassNotBuilt},                     // UmeNode_TfNv12ToRgb
      {"Nv21ToRgb", nodeClassNotBuilt},                     // UmeNode_TfNv21ToRgb
      {"MultiClassNms", nodeClassNotBuilt},                 // UmeNode_TfMultiClassNms
      {"NonMaxSuppression", nodeClassNotBuilt},             // UmeNode_TfNms
      {"Moments", nodeClassNotBuilt},                       // UmeNode_TfMoments
      {"Argmax", nodeClassNotBuilt},                        // UmeNode_TfArgMax
      {"Argmin", nodeClassNotBuilt},                        // UmeNode_TfArgMin
      {"ArgbToRgb", nodeClassNotBuilt},                     // UmeNode_TfArgbToRgb
      {"PoolAvg3d", createNode<UmeNode_TfAvgPool3D>},
      {"AxisAlignedBboxTransform", nodeClassNotBuilt},      // UmeNode_TfAxisAlignedBboxTransform
      {"Batchnorm", nodeClassNotBuilt},                     // UmeNode_TfBatchNorm
      {"BatchPermutation", nodeClassNotBuilt},              // UmeNode_TfBatchPermutation
      {"BatchToSpace", nodeClassNotBuilt},                  // UmeNode_TfBatchToSpace
      {"BboxTransform", nodeClassNotBuilt},                 // UmeNode_TfBboxTransform
      {"BoxWithNmsLimit", nodeClassNotBuilt},               // UmeNode_TfBoxWithNmsLimit
      {"Cast", nodeClassNotBuilt},                          // UmeNode_TfCast
      {"ChannelShuffle", nodeClassNotBuilt},                // UmeNode_TfChannelShuffle
      {"CollectRpnProposals", nodeClassNotBuilt},           // UmeNode_TfCollectRpnProposals
      {"Concat", nodeClassNotBuilt},                        // UmeNode_TfConcat
      {"Conv3d", nodeClassNotBuilt},                        // UmeNode_TfConv3D
      {"ConstantOfShape", nodeClassNotBuilt},               // UmeNode_TfConstantOfShape
      {"Convert", nodeClassNotBuilt},                       // UmeNode_TfConvert
      {"Correlation1D", nodeClassNotBuilt},                 // UmeNode_TfCorrelation1D
      {"DepthToSpace", nodeClassNotBuilt},                  // UmeNode_TfDepthToSpace
      {"Dequantize", nodeClassNotBuilt},                    // UmeNode_TfDequantize
      {"DetectionOutput", nodeClassNotBuilt},               // UmeNode_TfDetectionOutput
      {"ElementWiseAbs", nodeClassNotBuilt},                // UmeNode_TfElementWiseAbs
      {"ElementWiseAnd", nodeClassNotBuilt},                // UmeNode_TfElementWiseAnd
      {"ElementWiseAsin", nodeClassNotBuilt},               // UmeNode_TfElementWiseAsin
      {"ElementWiseAtan", nodeClassNotBuilt},               // UmeNode_TfElementWiseAtan
      {"ElementWiseCeil", nodeClassNotBuilt},               // UmeNode_TfElementWiseCeil
      {"ElementWiseCos", nodeClassNotBuilt},                // UmeNode_TfElementWiseCos
      {"ElementWiseDivide", nodeClassNotBuilt},             // UmeNode_TfElementWiseDivide
      {"ElementWiseEqual", nodeClassNotBuilt},              // UmeNode_TfElementWiseEqual
      {"ElementWiseExp", nodeClassNotBuilt},                // UmeNode_TfElementWiseExp
      {"ElementWiseFloor", nodeClassNotBuilt},              // UmeNode_TfElementWiseFloor
      {"ElementWiseFloorDiv", nodeClassNotBuilt},           // UmeNode_TfElementWiseFloorDiv
      {"ElementWiseFmod", nodeClassNotBuilt},               // UmeNode_TfElementWiseFmod
      {"ElementWiseGreater", nodeClassNotBuilt},            // UmeNode_TfElementWiseGreater
      {"ElementWiseGreaterEqual", nodeClassNotBuilt},       // UmeNode_TfElementWiseGreaterEqual
      {"ElementWiseLess", nodeClassNotBuilt},               // UmeNode_TfElementWiseLess
      {"ElementWiseLessEqual", nodeClassNotBuilt},          // UmeNode_TfElementWiseLessEqual
      {"ElementWiseLog", nodeClassNotBuilt},                // UmeNode_TfElementWiseLog
      {"ElementWiseMaximum", nodeClassNotBuilt},            // UmeNode_TfElementWiseMaximum
      {"ElementWiseMinimum", nodeClassNotBuilt},            // UmeNode_TfElementWiseMinimum
      {"ElementWiseMod", nodeClassNotBuilt},                // UmeNode_TfElementWiseMod
      {"ElementWiseMultiply", nodeClassNotBuilt},           // UmeNodeTfElementwiseMul
      {"ElementWiseNeg", nodeClassNotBuilt},                // UmeNode_TfElementWiseNeg
      {"ElementWiseNot", nodeClassNotBuilt},                // UmeNode_TfElementWiseNot
      {"ElementWiseNotEqual", nodeClassNotBuilt},           // UmeNode_TfElementWiseNotEqual
      {"ElementWiseOr", nodeClassNotBuilt},                 // UmeNode_TfElementWiseOr
      {"ElementWisePower", nodeClassNotBuilt},              // UmeNode_TfElementWisePower
      {"ElementWiseRsqrt", nodeClassNotBuilt},              // UmeNode_TfElementWiseRsqrt
      {"ElementWiseSelect", nodeClassNotBuilt},             // UmeNode_TfElementWiseSelect
      {"ElementWiseSign", nodeClassNotBuilt},               // UmeNode_TfElementwiseSign
      {"ElementWiseSin", nodeClassNotBuilt},                // UmeNode_TfElementWiseSin
      {"ElementWiseSoftplus", createNode<UmeNode_TfSoftplus>},
      {"ElementWiseSquareRoot", nodeClassNotBuilt},         // UmeNode_TfElementWiseSquareRoot
      {"ElementWiseSubtract", nodeClassNotBuilt},           // UmeNode_TfElementWiseSubtract
      {"ElementWiseUnary", nodeClassNotBuilt},              // UmeNode_TfElementWiseUnary
      {"ElementWiseXor", nodeClassNotBuilt},                // UmeNode_TfElementWiseXor
      {"Elu", createNode<UmeNode_TfElu>},
      {"ExpandDims", nodeClassNotBuilt},                    // UmeNode_TfExpandDims
      {"ExtractGlimpse", nodeClassNotBuilt},                // UmeNode_TfExtractGlimpse
      {"ExtractPatches", nodeClassNotBuilt},                // UmeNode_TfExtractPatches
      {"Gather", nodeClassNotBuilt},                        // UmeNode_TfGather
      {"GatherElements", nodeClassNotBuilt},                // UmeNode_TfGatherElements
      {"GenerateProposals", nodeClassNotBuilt},             // UmeNode_TfGenerateProposals
      {"HardSwish", createNode<UmeNode_TfHardSwish>},
      {"HeatMapMaxKeyPoint", nodeClassNotBuilt},            // UmeNode_TfHeatMapMaxKeypoint
      {"ImageProjectionTransform", nodeClassNotBuilt},      // UmeNode_TfImageProjectionTransform
      {"InstanceNorm", nodeClassNotBuilt},                  // UmeNode_TfInstanceNorm
      {"L2Norm", nodeClassNotBuilt},                        // UmeNode_TfL2Norm
      {"L2Pool2d", createNode<UmeNode_TfL2Pool2D>},
      {"LogSoftmax", createNode<UmeNode_TfLogSoftmax>},
      {"Lrn", nodeClassNotBuilt},                           // UmeNodeTfLrn
      {"Lstm", nodeClassNotBuilt},                          // UmeNode_TfLstm
      {"MatMul", createNode<UmeNode_TfMatMul>},
      {"PoolMax3d", createNode<UmeNode_TfMaxPool3D>},
      {"Gelu", createNode<UmeNode_TfGelu>},
      {"LayerNorm", nodeClassNotBuilt},                     // UmeNode_TfLayerNorm
      {"ElementWiseRound", nodeClassNotBuilt},              // UmeNode_TfElementWiseRound
      {"UnPack", nodeClassNotBuilt},                        // UmeNode_TfUnPack
      {"OneHot", nodeClassNotBuilt},                        // UmeNode_TfOneHot
      {"ScatterElements", nodeClassNotBuilt},               // UmeNode_TfScatterElements
      {"ScatterNd", nodeClassNotBuilt},                     // UmeNode_TfScatterNd
      {"CumulativeSum", nodeClassNotBuilt},                 // UmeNode_TfCumSum
      {"GatherNd", nodeClassNotBuilt},                      // UmeNode_TfGatherNd
      {"Shape", nodeClassNotBuilt},                         // UmeNode_TfShape
      {"ElementWiseSquaredDifference", nodeClassNotBuilt},  // UmeNode_TfElementWiseSquaredDiff
      {"Gru", nodeClassNotBuilt},                           // UmeNode_TfGru
      {"GridSample", nodeClassNotBuilt},                    // UmeNode_TfGridSample
      {"NonZero", nodeClassNotBuilt},                       // UmeNode_TfNonZero
      {"DistributeFpnProposals", nodeClassNotBuilt},        // UmeNode_TfDistributeFpnProposals
      {"ElementWiseNeuron", createNode<UmeNode_TfElementWiseNeuron>},
      {"GroupNorm", nodeClassNotBuilt},                     // UmeNode_TfGroupNorm
      {"Transpose", nodeClassNotBuilt},                     // UmeNode_TfTranspose
      {"PoolAvg2d", createPoolAvg2dNode},
      {"Conv2d", createConv2dNode},
      {"DepthWiseConv2d", createDepthWiseConv2dNode},
      {"PoolMax2d", createPoolMax2dNode},
      {"ReluMinMax", createReluMinMaxNode},
      {"Relu6", xnnPackReluMinMaxFactory},  // XnnPack_ReluMinMax, no adapter fallback
      {"Relu", createReluNode},
      {"Softmax", createSoftmaxNode},
      {"FullyConnected", createFullyConnectedNode},
      {"ElementWiseAdd", createElementWiseAddNode},
  };
  return ops;
}

}  // namespace

void registerBuiltinOps(OpRegistry& registry) {
  for (const BuiltinOp& op : builtinOps()) registerOp(registry, op.typeName, op.factory);
}

void registerBuiltinOps() { registerBuiltinOps(getOpRegistry()); }

}  // namespace ume::cpu
