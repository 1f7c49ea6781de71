// Op configs that the CPU backend's kernels cannot run (they read float32
// where this backend's rows take 8 bits), through the DSP backend on the
// CPU-backed simulated processor: the CPU backend refuses them in
// backendValidateOpConfig and graphAddNode; this backend refuses them as
// well, in its validation (its checks) and by its graphFinalize at the
// latest, and computes nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DSP/src/support/CpuExecutingSimTest.hpp"
#include "support/OpHarness.hpp"

namespace ume::dsp {
namespace {

using ume::test::OpCase;
using ume::test::TensorSpec;

// The fixture adds nothing of its own: `t`, passed at the DSP side where the CPU side passes
// cpuApi(), comes from the base.
class ConvPoolDetectionImageChecksSimTest : public test::CpuExecutingSimTest {};

// Takes the 8-bit spec and overwrites only its data type, so the scale 0.5 and offset 0 stay
// whether the type is unsigned or signed fixed point. An input holds one byte 3 per element, the
// product of the dims: {1, 4, 4, 1} gives 16 bytes.
TensorSpec codes(std::string name, Ume_DataType_t type, std::vector<uint32_t> dims, bool output) {
  size_t count = 1;
  for (uint32_t d : dims) count *= d;
  TensorSpec spec =
      output ? ume::test::outputU8(std::move(name), std::move(dims), 0.5f, 0)
             : ume::test::tensorU8(std::move(name), std::move(dims), std::vector<uint8_t>(count, 3), 0.5f, 0);
  spec.dataType = type;
  return spec;
}

// Retypes an int32 output spec, so MultiClassNms can declare float, int32 and uint32 outputs
// beside its 8-bit scores.
TensorSpec outputOf(std::string name, Ume_DataType_t type, std::vector<uint32_t> dims) {
  TensorSpec spec = ume::test::outputI32(std::move(name), std::move(dims));
  spec.dataType = type;
  return spec;
}

// A 2x2 window at stride 2 and rate 1 over a 4x4 single-channel image lands at 2x2 places, each
// giving 4 values, hence the output {1, 2, 2, 4}.
OpCase extractPatches(Ume_DataType_t type) {
  return {"ExtractPatches",
          {ume::test::tensorParamU32("size", {2}, {2, 2}), ume::test::tensorParamU32("stride", {2}, {2, 2}),
           ume::test::tensorParamU32("rate", {2}, {1, 1}), ume::test::scalarU32("padding", 0)},
          {codes("in", type, {1, 4, 4, 1}, false)},
          {codes("out", type, {1, 2, 2, 4}, true)}};
}

// The offsets are 8-bit too, like the image.
OpCase extractGlimpse(Ume_DataType_t type) {
  return {"ExtractGlimpse",
          {ume::test::tensorParamI32("size", {2, 2}), ume::test::scalarBool("centered", false),
           ume::test::scalarBool("normalized", false)},
          {codes("in", type, {1, 3, 3, 1}, false), codes("offsets", type, {1, 2}, false)},
          {codes("out", type, {1, 2, 2, 1}, true)}};
}

// This backend's row of MultiClassNms: 8-bit boxes and scores.
OpCase multiClassNms(Ume_DataType_t type) {
  // Only the boxes, scores and outScores take the 8-bit type under test.
  return {"MultiClassNms",
          {ume::test::scalarF32("iou_threshold", 0.5f)},
          {codes("boxes", type, {1, 3, 4}, false), codes("scores", type, {1, 3, 2}, false)},
          {outputOf("outBoxes", UME_DATATYPE_FLOAT_32, {1, 2, 4}), codes("outScores", type, {1, 2}, true),
           outputOf("outClasses", UME_DATATYPE_INT_32, {1, 2}), outputOf("outCounts", UME_DATATYPE_UINT_32, {1})}};
}

TEST_F(ConvPoolDetectionImageChecksSimTest, EightBitConfigsTheCpuKernelsReadAsFloatAreRefusedByValidation) {
  const struct {
    const char* label;
    OpCase op;
  } cases[] = {
      {"ExtractPatches uint8", extractPatches(UME_DATATYPE_UFIXED_POINT_8)},
      {"ExtractPatches int8", extractPatches(UME_DATATYPE_SFIXED_POINT_8)},
      {"ExtractGlimpse uint8", extractGlimpse(UME_DATATYPE_UFIXED_POINT_8)},
      {"ExtractGlimpse int8", extractGlimpse(UME_DATATYPE_SFIXED_POINT_8)},
      {"MultiClassNms uint8", multiClassNms(UME_DATATYPE_UFIXED_POINT_8)},
      {"MultiClassNms int8", multiClassNms(UME_DATATYPE_SFIXED_POINT_8)},
  };
  // A single execution is enough, since nothing should run. validateNodes makes each run record
  // the answer of every node's validation.
  ume::test::RunOptions options;
  options.executions = 1;
  options.validateNodes = true;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Each backend gets a graph of its own built from the same case.
    const ume::test::RunResult onCpu = ume::test::runGraphOn(ume::test::cpuApi(), c.op.toGraph(), options);
    const ume::test::RunResult onDsp = ume::test::runGraphOn(&t, c.op.toGraph(), options);
    // The graph has one node, so each side records exactly one validation.
    ASSERT_EQ(onCpu.validations.size(), 1u) << onCpu.describe();
    ASSERT_EQ(onDsp.validations.size(), 1u) << onDsp.describe();
    const Ume_ErrorHandle_t cpuAnswer = onCpu.validations[0].second;
    EXPECT_NE(cpuAnswer, UME_SUCCESS) << onCpu.describe();
    // The CPU backend's graphAddNode refuses with the same code as its validation.
    EXPECT_EQ(onCpu.status("graphAddNode op"), cpuAnswer) << onCpu.describe();
    EXPECT_EQ(onDsp.validations[0].second, UME_OP_PACKAGE_ERROR_VALIDATION_FAILURE) << onDsp.describe();
    // The DSP backend may still take the node at graphAddNode, but then graphFinalize must refuse
    // it.
    if (onDsp.status("graphAddNode op") == UME_SUCCESS) {
      EXPECT_NE(onDsp.status("graphFinalize"), UME_SUCCESS) << onDsp.describe();
    }
    EXPECT_TRUE(onDsp.outputs.empty()) << "computed: " << onDsp.describe();
  }
}

}  // namespace
}  // namespace ume::dsp
