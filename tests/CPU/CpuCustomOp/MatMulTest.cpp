// The matrix multiplication kernel's prepare: the operand shapes and types
// it refuses instead of reading past an operand or leaving batches
// unwritten.
#include "CPU/CpuCustomOp/MatMul.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "TfLiteCompat/support/FakeKernelContext.hpp"

namespace {

using tflite::ops::custom::MatmulParams;
using ume::test::KernelRun;

// One prepare refusal: the operand type shared by a, b and out, their shapes, whether a bias
// tensor joins the inputs, and a substring the error report must contain.
struct Refusal {
  const char* label;
  TfLiteType type;
  std::vector<int> a, b, out;
  bool bias;
  const char* message;
};

// Sizes storage to the product of the dims plus one float and registers a tensor over it. The
// buffer is a float vector even for uint8 or int8 tensors, which always fits, since those elements
// take fewer bytes.
void addTensor(KernelRun& run, TfLiteType type, const std::vector<int>& dims, std::vector<float>& storage, int* index) {
  size_t n = 1;
  for (int d : dims) n *= static_cast<size_t>(d);
  storage.assign(n + 1, 0.0f);
  // addTensor takes an initializer list, so each rank gets its own call; a rank above three keeps
  // only its first three dims.
  switch (dims.size()) {
    case 1: *index = run.host.addTensor(type, {dims[0]}, storage.data()); break;
    case 2: *index = run.host.addTensor(type, {dims[0], dims[1]}, storage.data()); break;
    default: *index = run.host.addTensor(type, {dims[0], dims[1], dims[2]}, storage.data()); break;
  }
  // Only uint8 operands get quantization, with scale 0.1 and zero point 0.
  if (type == kTfLiteUInt8) run.host.quantize(*index, 0.1f, 0);
}

TEST(MatMul, PrepareRefusals) {
  // Float and uint8 each refuse a depth of 3 against 4; batches 2 and 3 cannot broadcast, since
  // neither is 1; int8 is refused by type.
  const Refusal cases[] = {
      {"float depths disagree", kTfLiteFloat32, {2, 3}, {4, 2}, {2, 2}, false, "K0 != K1 (3 != 4)"},
      {"uint8 depths disagree", kTfLiteUInt8, {2, 3}, {4, 2}, {2, 2}, false, "K0 != K1 (3 != 4)"},
      {"batches neither equal nor 1", kTfLiteFloat32, {2, 1, 3}, {3, 3, 2}, {3, 1, 2}, false, "broadcast"},
      {"int8", kTfLiteInt8, {2, 3}, {3, 2}, {2, 2}, false, "Type INT8 is unsupported by op matmul."},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.label);
    MatmulParams params{};
    KernelRun run(tflite::ops::custom::Register_MATMUL(), &params);
    std::vector<float> sa, sb, so, sbias;
    int a = 0, b = 0, o = 0, bias = 0;
    addTensor(run, c.type, c.a, sa, &a);
    addTensor(run, c.type, c.b, sb, &b);
    addTensor(run, c.type, c.out, so, &o);
    if (c.bias) {
      // The bias is one-dimensional, as long as the output's last dim, and is the third input.
      addTensor(run, c.type, {c.out.back()}, sbias, &bias);
      run.host.setInputs({a, b, bias});
    } else {
      run.host.setInputs({a, b});
    }
    run.host.setOutputs({o});
    EXPECT_EQ(run.prepare(), kTfLiteError);
    EXPECT_NE(run.lastMessage().find(c.message), std::string::npos) << run.lastMessage();
  }
}

}  // namespace
