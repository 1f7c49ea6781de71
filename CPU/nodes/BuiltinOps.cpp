// The built-in op types and the factories that build their node classes,
// registered into the core's op-type registry while the library loads.
#include "CPU/nodes/BuiltinOps.hpp"

#include <vector>

#include "CPU/nodes/ActivationNodes.hpp"
#include "CPU/nodes/ConvolutionNodes.hpp"
#include "CPU/nodes/DenseNodes.hpp"
#include "CPU/nodes/DetectionNodes.hpp"
#include "CPU/nodes/ElementWiseNodes.hpp"
#include "CPU/nodes/ImageNodes.hpp"
#include "CPU/nodes/IndexNodes.hpp"
#include "CPU/nodes/LayoutNodes.hpp"
#include "CPU/nodes/NodeCreation.hpp"
#include "CPU/nodes/NormalizationNodes.hpp"
#include "CPU/nodes/PoolingNodes.hpp"
#include "CPU/nodes/RearrangeNodes.hpp"
#include "CPU/nodes/RecurrentNodes.hpp"
#include "CPU/nodes/ReductionNodes.hpp"
#include "CPU/nodes/RegionOfInterestNodes.hpp"
#include "CPU/nodes/ResizeNodes.hpp"
#include "CPU/nodes/XnnPackChoice.hpp"

namespace ume::cpu {

namespace {

using FactoryFunction = NodeResult (*)(Ume_OpConfig_t, Ume_GraphHandle_t);

// One row of the registration table: an op type name and the factory registered for it.
struct BuiltinOp {
  // Every row points at a string literal, so the table owns no memory for its names.
  const char* typeName;
  // Every factory takes the op config and the graph handle and returns a NodeResult. The
  // createNode<Class> instantiations and the named create*Node functions all fit this one pointer
  // type.
  FactoryFunction factory;
};

// The built-in op types in registration order. A row whose node class is
// not built yet names the class in its comment and answers
// UME_COMMON_ERROR_NOT_SUPPORTED until the class replaces the placeholder
// with createNode<Class>.
const std::vector<BuiltinOp>& builtinOps() {
  // A function-local static: it is built once, on the first call, with initialization that C++11
  // and later make thread-safe. Later calls return the same vector. Most rows use
  // createNode<Class>. The last ten, from PoolAvg2d to ElementWiseAdd, name their own factory
  // functions instead. Row order is the order in which registerBuiltinOps calls registerOp.
  static const std::vector<BuiltinOp> ops = {
      {"RoiAlign", createNode<UmeNode_TfRoiAlign>},
      {"TransposeConv2d", createNode<UmeNode_TfTransposeConv2D>},
      {"TransposeConv3d", createNode<UmeNode_TfTransposeConv3D>},
      {"TopK", createNode<UmeNode_TfTopK>},
      {"Tile", createNode<UmeNode_TfTile>},
      {"Tanh", createNode<UmeNode_TfTanh>},
      {"StridedSlice", createNode<UmeNode_TfStridedSlice>},
      {"Squeeze", createNode<UmeNode_TfSqueeze>},
      {"Split", createNode<UmeNode_TfSplit>},
      {"SpaceToDepth", createNode<UmeNode_TfSpaceToDepth>},
      {"SpaceToBatch", createNode<UmeNode_TfSpaceToBatch>},
      {"Sigmoid", createNode<UmeNode_TfSigmoid>},
      {"RoiPooling", createNode<UmeNode_TfRoiPooling>},
      {"CropAndResize", createNode<UmeNode_TfRoiCropResize>},
      {"Resize", createNode<UmeNode_TfResize>},
      {"ResizeNearestNeighbor", createNode<UmeNode_TfResizeNearestNeighbor>},
      {"ResizeBilinear", createNode<UmeNode_TfResizeBilinear>},
      {"Reshape", createNode<UmeNode_TfReshape>},
      {"ReduceSum", createNode<UmeNode_ReduceSum>},
      {"ReduceProd", createNode<UmeNode_ReduceProd>},
      {"ReduceMin", createNode<UmeNode_ReduceMin>},
      {"ReduceMean", createNode<UmeNode_ReduceMean>},
      {"ReduceMax", createNode<UmeNode_ReduceMax>},
      {"Quantize", createNode<UmeNode_TfQuantize>},
      {"Prelu", createNode<UmeNode_TfPrelu>},
      {"Pad", createNode<UmeNode_TfPad>},
      {"Pack", createNode<UmeNode_TfPack>},
      {"Nv12ToRgb", createNode<UmeNode_TfNv12ToRgb>},
      {"Nv21ToRgb", createNode<UmeNode_TfNv21ToRgb>},
      {"MultiClassNms", createNode<UmeNode_TfMultiClassNms>},
      {"NonMaxSuppression", createNode<UmeNode_TfNms>},
      {"Moments", createNode<UmeNode_TfMoments>},
      {"Argmax", createNode<UmeNode_TfArgMax>},
      {"Argmin", createNode<UmeNode_TfArgMin>},
      {"ArgbToRgb", createNode<UmeNode_TfArgbToRgb>},
      {"PoolAvg3d", createNode<UmeNode_TfAvgPool3D>},
      {"AxisAlignedBboxTransform", createNode<UmeNode_TfAxisAlignedBboxTransform>},
      {"Batchnorm", createNode<UmeNode_TfBatchNorm>},
      {"BatchPermutation", createNode<UmeNode_TfBatchPermutation>},
      {"BatchToSpace", createNode<UmeNode_TfBatchToSpace>},
      {"BboxTransform", createNode<UmeNode_TfBboxTransform>},
      {"BoxWithNmsLimit", createNode<UmeNode_TfBoxWithNmsLimit>},
      {"Cast", createNode<UmeNode_TfCast>},
      {"ChannelShuffle", createNode<UmeNode_TfChannelShuffle>},
      {"CollectRpnProposals", createNode<UmeNode_TfCollectRpnProposals>},
      {"Concat", createNode<UmeNode_TfConcat>},
      {"Conv3d", createNode<UmeNode_TfConv3D>},
      {"ConstantOfShape", createNode<UmeNode_TfConstantOfShape>},
      {"Convert", createNode<UmeNode_TfConvert>},
      {"Correlation1D", createNode<UmeNode_TfCorrelation1D>},
      {"DepthToSpace", createNode<UmeNode_TfDepthToSpace>},
      {"Dequantize", createNode<UmeNode_TfDequantize>},
      {"DetectionOutput", createNode<UmeNode_TfDetectionOutput>},
      {"ElementWiseAbs", createNode<UmeNode_TfElementWiseAbs>},
      {"ElementWiseAnd", createNode<UmeNode_TfElementWiseAnd>},
      {"ElementWiseAsin", createNode<UmeNode_TfElementWiseAsin>},
      {"ElementWiseAtan", createNode<UmeNode_TfElementWiseAtan>},
      {"ElementWiseCeil", createNode<UmeNode_TfElementWiseCeil>},
      {"ElementWiseCos", createNode<UmeNode_TfElementWiseCos>},
      {"ElementWiseDivide", createNode<UmeNode_TfElementWiseDivide>},
      {"ElementWiseEqual", createNode<UmeNode_TfElementWiseEqual>},
      {"ElementWiseExp", createNode<UmeNode_TfElementWiseExp>},
      {"ElementWiseFloor", createNode<UmeNode_TfElementWiseFloor>},
      {"ElementWiseFloorDiv", createNode<UmeNode_TfElementWiseFloorDiv>},
      {"ElementWiseFmod", createNode<UmeNode_TfElementWiseFmod>},
      {"ElementWiseGreater", createNode<UmeNode_TfElementWiseGreater>},
      {"ElementWiseGreaterEqual", createNode<UmeNode_TfElementWiseGreaterEqual>},
      {"ElementWiseLess", createNode<UmeNode_TfElementWiseLess>},
      {"ElementWiseLessEqual", createNode<UmeNode_TfElementWiseLessEqual>},
      {"ElementWiseLog", createNode<UmeNode_TfElementWiseLog>},
      {"ElementWiseMaximum", createNode<UmeNode_TfElementWiseMaximum>},
      {"ElementWiseMinimum", createNode<UmeNode_TfElementWiseMinimum>},
      {"ElementWiseMod", createNode<UmeNode_TfElementWiseMod>},
      {"ElementWiseMultiply", createNode<UmeNodeTfElementwiseMul>},
      {"ElementWiseNeg", createNode<UmeNode_TfElementWiseNeg>},
      {"ElementWiseNot", createNode<UmeNode_TfElementWiseNot>},
      {"ElementWiseNotEqual", createNode<UmeNode_TfElementWiseNotEqual>},
      {"ElementWiseOr", createNode<UmeNode_TfElementWiseOr>},
      {"ElementWisePower", createNode<UmeNode_TfElementWisePower>},
      {"ElementWiseRsqrt", createNode<UmeNode_TfElementWiseRsqrt>},
      {"ElementWiseSelect", createNode<UmeNode_TfElementWiseSelect>},
      {"ElementWiseSign", createNode<UmeNode_TfElementwiseSign>},
      {"ElementWiseSin", createNode<UmeNode_TfElementWiseSin>},
      {"ElementWiseSoftplus", createNode<UmeNode_TfSoftplus>},
      {"ElementWiseSquareRoot", createNode<UmeNode_TfElementWiseSquareRoot>},
      {"ElementWiseSubtract", createNode<UmeNode_TfElementWiseSubtract>},
      {"ElementWiseUnary", createNode<UmeNode_TfElementWiseUnary>},
      {"ElementWiseXor", createNode<UmeNode_TfElementWiseXor>},
      {"Elu", createNode<UmeNode_TfElu>},
      {"ExpandDims", createNode<UmeNode_TfExpandDims>},
      {"ExtractGlimpse", createNode<UmeNode_TfExtractGlimpse>},
      {"ExtractPatches", createNode<UmeNode_TfExtractPatches>},
      {"Gather", createNode<UmeNode_TfGather>},
      {"GatherElements", createNode<UmeNode_TfGatherElements>},
      {"GenerateProposals", createNode<UmeNode_TfGenerateProposals>},
      {"HardSwish", createNode<UmeNode_TfHardSwish>},
      {"HeatMapMaxKeyPoint", createNode<UmeNode_TfHeatMapMaxKeypoint>},
      {"ImageProjectionTransform", createNode<UmeNode_TfImageProjectionTransform>},
      {"InstanceNorm", createNode<UmeNode_TfInstanceNorm>},
      {"L2Norm", createNode<UmeNode_TfL2Norm>},
      {"L2Pool2d", createNode<UmeNode_TfL2Pool2D>},
      {"LogSoftmax", createNode<UmeNode_TfLogSoftmax>},
      {"Lrn", createNode<UmeNodeTfLrn>},
      {"Lstm", createNode<UmeNode_TfLstm>},
      {"MatMul", createNode<UmeNode_TfMatMul>},
      {"PoolMax3d", createNode<UmeNode_TfMaxPool3D>},
      {"Gelu", createNode<UmeNode_TfGelu>},
      {"LayerNorm", createNode<UmeNode_TfLayerNorm>},
      {"ElementWiseRound", createNode<UmeNode_TfElementWiseRound>},
      {"UnPack", createNode<UmeNode_TfUnPack>},
      {"OneHot", createNode<UmeNode_TfOneHot>},
      {"ScatterElements", createNode<UmeNode_TfScatterElements>},
      {"ScatterNd", createNode<UmeNode_TfScatterNd>},
      {"CumulativeSum", createNode<UmeNode_TfCumSum>},
      {"GatherNd", createNode<UmeNode_TfGatherNd>},
      {"Shape", createNode<UmeNode_TfShape>},
      {"ElementWiseSquaredDifference", createNode<UmeNode_TfElementWiseSquaredDiff>},
      {"Gru", createNode<UmeNode_TfGru>},
      {"GridSample", createNode<UmeNode_TfGridSample>},
      {"NonZero", createNode<UmeNode_TfNonZero>},
      {"DistributeFpnProposals", createNode<UmeNode_TfDistributeFpnProposals>},
      {"ElementWiseNeuron", createNode<UmeNode_TfElementWiseNeuron>},
      {"GroupNorm", createNode<UmeNode_TfGroupNorm>},
      {"Transpose", createNode<UmeNode_TfTranspose>},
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
  // A reference to the static, which lives until the program ends, so a caller may keep it.
  return ops;
}

}  // namespace

// Calls registerOp once per row, in table order. Any result registerOp gives is not looked at
// here, so a row it rejects does not stop the rows after it.
void registerBuiltinOps(OpRegistry& registry) {
  for (const BuiltinOp& op : builtinOps()) registerOp(registry, op.typeName, op.factory);
}

// Fills the registry that getOpRegistry returns; the overload above takes any other registry and
// fills it from the same table.
void registerBuiltinOps() { registerBuiltinOps(getOpRegistry()); }

}  // namespace ume::cpu
