// The resize kernels' refusals and edge handling that validation keeps the
// API from reaching, on the fake kernel context: short size tensors, empty
// batches, a declared output type the kernel may not change, and both
// bilinear flags at once on a reduced size.
#include "CPU/CpuCustomOp/Resize.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "TfLiteCompat/support/FakeKernelContext.hpp"

namespace {

using tflite::ops::custom::ResizeBilinearParams;
using tflite::ops::custom::ResizeParams;
using ume::test::KernelRun;

enum class Kernel { Resize, Bilinear, Nearest };

const TfLiteRegistration* registrationOf(Kernel k) {
  if (k == Kernel::Resize) return tflite::ops::custom::Register_RESIZE();
  if (k == Kernel::Bilinear) return tflite::ops::custom::Register_RESIZE_BILINEAR();
  return tflite::ops::custom::Register_RESIZE_NEAREST_NEIGHBOR();
}

struct RefusalCase {
  const char* label;
  Kernel kernel;
  std::vector<int32_t> size;  // the size tensor's values (its length too)
  int batches;
  TfLiteType outputType;
  const char* message;  // the end of the reported text
};

TEST(ResizeKernels, RefuseWhatWouldReadOrDivideOutOfRange) {
  const RefusalCase cases[] = {
      {"resize, one size value", Kernel::Resize, {4}, 1, kTfLiteFloat32, "NumElements(size) >= 2 was not true."},
      {"bilinear, one size value", Kernel::Bilinear, {4}, 1, kTfLiteFloat32, "NumElements(size) >= 2 was not true."},
      {"nearest, one size value", Kernel::Nearest, {4}, 1, kTfLiteFloat32, "size->dims->data[0] != 2 (1 != 2)"},
      {"resize, zero height", Kernel::Resize, {0, 4}, 1, kTfLiteFloat32, "size_data[0] > 0 was not true."},
      {"bilinear, negative width", Kernel::Bilinear, {4, -1}, 1, kTfLiteFloat32, "size_data[1] > 0 was not true."},
      {"resize, batch 0", Kernel::Resize, {4, 4}, 0, kTfLiteFloat32, "SizeOfDimension(input, 0) > 0 was not true."},
      {"bilinear, batch 0", Kernel::Bilinear, {4, 4}, 0, kTfLiteFloat32, "SizeOfDimension(input, 0) > 0 was not true."},
      {"resize, declared int32 output",
       Kernel::Resize,
       {4, 4},
       1,
       kTfLiteInt32,
       "output->type != input->type (INT32 != FLOAT32)"},
      {"bilinear, declared uint8 output",
       Kernel::Bilinear,
       {4, 4},
       1,
       kTfLiteUInt8,
       "output->type != input->type (UINT8 != FLOAT32)"},
      {"nearest, declared int32 output",
       Kernel::Nearest,
       {4, 4},
       1,
       kTfLiteInt32,
       "output->type != input->type (INT32 != FLOAT32)"},
  };
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.label);
    ResizeParams resize{};
    ResizeBilinearParams flags{};
    KernelRun run(registrationOf(c.kernel), c.kernel == Kernel::Resize ? static_cast<void*>(&resize) : &flags);
    std::vector<float> in(2 * 2 * 3, 1.0f);
    std::vector<int32_t> size = c.size;
    std::vector<float> out(64, 0.0f);
    const int i = run.host.addTensor(kTfLiteFloat32, {c.batches, 2, 2, 3}, in.data());
    const int s = run.host.addTensor(kTfLiteInt32, {static_cast<int>(size.size())}, size.data());
    const int o = run.host.addTensor(c.outputType, {c.batches, 4, 4, 3}, out.data());
    run.host.setInputs({i, s});
    run.host.setOutputs({o});
    EXPECT_EQ(run.prepare(), kTfLiteError);
    const std::string message = run.lastMessage();
    EXPECT_EQ(message.substr(message.size() - std::min(message.size(), std::string(c.message).size())), c.message)
        << message;
  }
}

// Both flags with a reduced size map the last output row past the input;
// the lower sample is clamped to the last row and column, so the corner
// reads the last input pixel.
TEST(ResizeKernels, BilinearWithBothFlagsStaysInsideTheInput) {
  ResizeBilinearParams flags{};
  flags.align_corners = true;
  flags.half_pixel_centers = true;
  KernelRun run(tflite::ops::custom::Register_RESIZE_BILINEAR(), &flags);
  std::vector<float> in(10 * 10);
  for (size_t k = 0; k < in.size(); ++k) in[k] = static_cast<float>(k);
  std::vector<int32_t> size{2, 2};
  std::vector<float> out(4, -1.0f);
  const int i = run.host.addTensor(kTfLiteFloat32, {1, 10, 10, 1}, in.data());
  const int s = run.host.addTensor(kTfLiteInt32, {2}, size.data());
  const int o = run.host.addTensor(kTfLiteFloat32, {1, 2, 2, 1}, out.data());
  run.host.setInputs({i, s});
  run.host.setOutputs({o});
  ASSERT_EQ(run.prepare(), kTfLiteOk) << run.lastMessage();
  ASSERT_EQ(run.invoke(), kTfLiteOk) << run.lastMessage();
  // Output 0 maps to 0.5 * 9 - 0.5 = 4, output 1 to 1.5 * 9 - 0.5 = 13,
  // which reads row (column) 9.
  const std::vector<float> expected{44.0f, 49.0f, 94.0f, 99.0f};
  EXPECT_EQ(out, expected);
}

}  // namespace
