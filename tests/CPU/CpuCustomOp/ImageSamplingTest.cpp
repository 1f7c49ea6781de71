// The image kernels on the fake kernel context: every configuration that
// would make a kernel read or write outside its tensors, or leave its
// output unwritten, is refused at prepare. Results against references are
// in the API-level node tests.
#include "CPU/CpuCustomOp/ImageSampling.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <string>
#include <vector>

#include "TfLiteCompat/support/FakeKernelContext.hpp"

namespace {

using ::testing::HasSubstr;
using namespace tflite::ops::custom;
using ume::test::KernelRun;

// Tensors of a kernel under test, their buffers kept alive and large
// enough for whatever shape the case gives.
struct Operands {
  explicit Operands(KernelRun& run) : run(run) {}
  // Sizes a buffer from the product of the dimensions, counting a zero or negative extent as 1, at
  // 4 bytes each plus 64 spare bytes. Even an empty shape therefore gets real memory; {1, 2, 2, 4}
  // takes 16 * 4 + 64 = 128 bytes.
  int add(TfLiteType type, std::vector<int> dims) {
    size_t count = 1;
    for (int d : dims) count *= static_cast<size_t>(d > 0 ? d : 1);
    buffers.emplace_back(count * 4 + 64, 0);
    return run.host.addTensor(type, dims, buffers.back().data());
  }
  // Held by reference, so an Operands must not outlive the KernelRun it adds tensors to.
  KernelRun& run;
  // A deque keeps earlier buffers at their addresses when more are added, so tensors registered
  // earlier keep valid data pointers.
  std::deque<std::vector<uint8_t>> buffers;
};

// Accepted rows give an empty message, which expectPrepare never reads.
struct Refusal {
  const char* label;
  bool accepted;
  const char* message;  // part of the refusal's message
};

// Accepted rows must prepare and then invoke, and invoke is attempted only when prepare succeeded.
// Refused rows need kTfLiteError and the row's text somewhere in the message.
void expectPrepare(KernelRun& run, const Refusal& row) {
  const TfLiteStatus status = run.prepare();
  if (row.accepted) {
    EXPECT_EQ(status, kTfLiteOk) << row.label << ": " << run.lastMessage();
    if (status == kTfLiteOk) {
      EXPECT_EQ(run.invoke(), kTfLiteOk) << row.label;
    }
    return;
  }
  EXPECT_EQ(status, kTfLiteError) << row.label;
  EXPECT_THAT(run.lastMessage(), HasSubstr(row.message)) << row.label;
}

TEST(ColorSpaceConversionKernel, FramesNeedFloatEvenSizesAndWholeRows) {
  struct Row {
    Refusal r;
    TfLiteType type;
    int rowLength;
    uint32_t height, width;
  };
  for (const Row& row : {
           // 12 = 2 * 4 * 3 / 2 is the length of one 2 x 4 frame. The odd-size rows use 9 = 3 * 2
           // * 3 / 2, so only the parity check can fail there.
           Row{{"2 x 4 float frame", true, ""}, kTfLiteFloat32, 12, 2, 4},
           Row{{"uint8 frame", false, "kTfLiteFloat32"}, kTfLiteUInt8, 12, 2, 4},
           Row{{"row shorter than 3HW/2", false, "height * width * 3 / 2"}, kTfLiteFloat32, 11, 2, 4},
           Row{{"row longer than 3HW/2", false, "height * width * 3 / 2"}, kTfLiteFloat32, 13, 2, 4},
           Row{{"odd height", false, "height % 2 == 0"}, kTfLiteFloat32, 9, 3, 2},
           Row{{"odd width", false, "width % 2 == 0"}, kTfLiteFloat32, 9, 2, 3},
           Row{{"empty frame", false, "height > 0"}, kTfLiteFloat32, 0, 0, 4},
       }) {
    // Both the NV12 and NV21 kernels get each row, so their checks must agree.
    for (TfLiteRegistration* kernel :
         {Register_COLOR_SPACE_CONVERSION_NV12_TO_RGB(), Register_COLOR_SPACE_CONVERSION_NV21_TO_RGB()}) {
      ColorSpaceConversionParams params;
      params.outputHeight = row.height;
      params.outputWidth = row.width;
      KernelRun run(kernel, &params);
      Operands t(run);
      run.host.setInputs({t.add(row.type, {1, row.rowLength})});
      run.host.setOutputs({t.add(row.type, {1, static_cast<int>(row.height), static_cast<int>(row.width), 3})});
      expectPrepare(run, row.r);
    }
  }
}

TEST(ColorSpaceConversionKernel, PixelsMoveAsFloatOrBytesOnly) {
  // A default block reads as alpha first, in R G B order.
  ColorSpaceConversionParams params{};
  // Value-initialized params give input order 0 and no reversal, the layout the comment above
  // describes.
  EXPECT_EQ(params.inputOrder, 0u);
  EXPECT_FALSE(params.reverseOutput);
  for (const auto& [type, accepted] :
       {std::pair{kTfLiteFloat32, true}, std::pair{kTfLiteUInt8, true}, std::pair{kTfLiteInt32, false}}) {
    KernelRun run(Register_COLOR_SPACE_CONVERSION_ARGB_TO_RGB(), &params);
    Operands t(run);
    run.host.setInputs({t.add(type, {1, 2, 2, 4})});
    run.host.setOutputs({t.add(type, {1, 2, 2, 3})});
    // Float and byte pixels pass. Int32 must be refused, with the float-type condition in its
    // message.
    expectPrepare(run, {TfLiteTypeGetName(type), accepted, "input->type == kTfLiteFloat32"});
  }
}

TEST(GridSampleKernel, RefusesWhatWouldLeaveOutputUnwritten) {
  struct Row {
    Refusal r;
    GridsampleParams params;
    std::vector<int> input, grid, output;
  };
  for (const Row& row : {
           // Per the labels and messages, the second params field is the padding mode and the
           // third is the sampling mode. The grid's last extent is 2 for 4-D and 3 for 5-D, and
           // its batch may exceed the input's but not fall short of it.
           Row{{"bilinear 4-D", true, ""}, {false, 0, 0}, {2, 3, 3, 1}, {2, 2, 2, 2}, {2, 2, 2, 1}},
           Row{{"nearest 5-D reflection", true, ""}, {true, 2, 1}, {1, 2, 3, 3, 1}, {1, 2, 2, 2, 3}, {1, 2, 2, 2, 1}},
           Row{{"grid batch larger", true, ""}, {false, 1, 0}, {1, 3, 3, 1}, {2, 2, 2, 2}, {1, 2, 2, 1}},
           Row{{"mode 2", false, "params.mode == kBilinear"}, {false, 0, 2}, {1, 3, 3, 1}, {1, 2, 2, 2}, {1, 2, 2, 1}},
           Row{{"padding 3", false, "params.paddingMode == kZeros"},
               {false, 3, 0},
               {1, 3, 3, 1},
               {1, 2, 2, 2},
               {1, 2, 2, 1}},
           Row{{"grid batch smaller", false, "SizeOfDimension(grid, 0) >= SizeOfDimension(input, 0)"},
               {false, 0, 0},
               {2, 3, 3, 1},
               {1, 2, 2, 2},
               {2, 2, 2, 1}},
           Row{{"4-D grid of 3 values", false, "SizeOfDimension(grid, rank - 1)"},
               {false, 0, 0},
               {1, 3, 3, 1},
               {1, 2, 2, 3},
               {1, 2, 2, 1}},
           Row{{"5-D grid of 2 values", false, "SizeOfDimension(grid, rank - 1)"},
               {false, 0, 0},
               {1, 2, 3, 3, 1},
               {1, 2, 2, 2, 2},
               {1, 2, 2, 2, 1}},
       }) {
    GridsampleParams params = row.params;
    KernelRun run(Register_GRIDSAMPLE(), &params);
    Operands t(run);
    // In the accepted rows the output takes its batch and channels from the input and its spatial
    // extents from the grid.
    run.host.setInputs({t.add(kTfLiteFloat32, row.input), t.add(kTfLiteFloat32, row.grid)});
    run.host.setOutputs({t.add(kTfLiteFloat32, row.output)});
    expectPrepare(run, row.r);
  }
}

TEST(ExtractGlimpseKernel, RefusesEmptyWindowsAndUnknownNoise) {
  struct Row {
    Refusal r;
    int32_t gh, gw, noise;
  };
  for (const Row& row : {
           // Noise kinds 0 and 2 are accepted and 3 and -1 refused. The window must be positive in
           // both height and width.
           Row{{"3 x 2, uniform noise", true, ""}, 3, 2, 0},
           Row{{"zeros", true, ""}, 1, 1, 2},
           Row{{"noise kind 3", false, "params.noise == kGlimpseUniform"}, 2, 2, 3},
           Row{{"noise kind -1", false, "params.noise == kGlimpseUniform"}, 2, 2, -1},
           Row{{"zero height", false, "params.size[0] > 0"}, 0, 2, 0},
           Row{{"negative width", false, "params.size[1] > 0"}, 2, -3, 0},
       }) {
    ExtractGlimpseParams params{{row.gh, row.gw}, true, true, row.noise};
    KernelRun run(Register_EXTRACT_GLIMPSE(), &params);
    Operands t(run);
    run.host.setInputs({t.add(kTfLiteFloat32, {1, 4, 4, 2}), t.add(kTfLiteFloat32, {1, 2})});
    // Extents are clamped to 1 so the output shape stays valid and any refusal comes from the
    // params alone.
    run.host.setOutputs({t.add(kTfLiteFloat32, {1, std::max(row.gh, 1), std::max(row.gw, 1), 2})});
    expectPrepare(run, row.r);
  }
}

TEST(Correlation1dKernel, OutputMustWalkTheInputs) {
  struct Row {
    Refusal r;
    uint32_t displacement;
    std::vector<int> output;
  };
  for (const Row& row : {
           // Both inputs are {1, 2, 5, 4}. The output must match their batch, height and width,
           // and its depth must be 2 * displacement + 1, which is 3 for displacement 1. The last
           // row's displacement of 2 would need a depth of 5.
           Row{{"matching", true, ""}, 1, {1, 2, 5, 3}},
           Row{{"larger batch", false, "SizeOfDimension(output, 0) != batch"}, 1, {2, 2, 5, 3}},
           Row{{"taller", false, "SizeOfDimension(output, 1) != height"}, 1, {1, 3, 5, 3}},
           Row{{"wider", false, "SizeOfDimension(output, 2) != width"}, 1, {1, 2, 6, 3}},
           Row{{"depth not 2d + 1", false, "SizeOfDimension(output, 3)"}, 2, {1, 2, 5, 3}},
       }) {
    Correlation1dParams params{row.displacement, 0};
    KernelRun run(Register_CORRELATION_1D(), &params);
    Operands t(run);
    run.host.setInputs({t.add(kTfLiteFloat32, {1, 2, 5, 4}), t.add(kTfLiteFloat32, {1, 2, 5, 4})});
    run.host.setOutputs({t.add(kTfLiteFloat32, row.output)});
    expectPrepare(run, row.r);
  }
}

}  // namespace
