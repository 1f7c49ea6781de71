// The two-input kernels on the fake kernel context: what the API cannot
// reach because validation refuses it first (int16 multiplies, uint8
// tensors without quantization records) and the state a kernel starts with.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "CPU/CpuCustomOp/ElementWiseBinary.hpp"
#include "TfLiteCompat/support/FakeKernelContext.hpp"

namespace ume::test {
namespace {

using namespace tflite::ops::custom;

// Three tensors of one type and shape [n]: inputs 0 and 1, output 2.
template <typename T>
struct BinaryHost {
  // x is declared before out, so out's initializer can read the x that was moved in; reordering
  // the members would size out from an empty vector. The three addTensor calls yield indices 0, 1
  // and 2, and the tests rely on these when they quantize or inspect tensors by index.
  BinaryHost(const TfLiteRegistration* kernel, void* params, TfLiteType type, std::vector<T> a, std::vector<T> b,
             TfLiteType outType)
      : x(std::move(a)), y(std::move(b)), out(x.size() * 2), run(kernel, params) {
    const int n = static_cast<int>(x.size());
    const int i0 = run.host.addTensor(type, {n}, x.data());
    const int i1 = run.host.addTensor(type, {n}, y.data());
    const int i2 = run.host.addTensor(outType, {n}, out.data());
    run.host.setInputs({i0, i1});
    run.host.setOutputs({i2});
  }
  std::vector<T> x, y, out;
  KernelRun run;
};

// Prepare accepts the int16 multiply and the refusal comes only at invoke. Its message shows the
// zero point 5 of input 0 negated into an input1_offset of -5.
TEST(ElementWiseBinaryKernels, Int16MultiplyWithAnOffsetNamesTheOffsetAsAnInteger) {
  MulParams params{0};
  BinaryHost<int16_t> h(Register_MUL(), &params, kTfLiteInt16, {100, 200}, {3, 4}, kTfLiteInt16);
  h.run.host.quantize(0, 0.5f, 5);
  h.run.host.quantize(1, 0.5f, 0);
  h.run.host.quantize(2, 0.5f, 0);
  ASSERT_EQ(h.run.prepare(), kTfLiteOk);
  EXPECT_EQ(h.run.invoke(), kTfLiteError);
  EXPECT_NE(h.run.lastMessage().find("op_params.input1_offset != 0.0 (-5 != 0)"), std::string::npos)
      << h.run.lastMessage();
}

TEST(ElementWiseBinaryKernels, Uint8RecordsMissingAreRefusedBeforeTheyAreRead) {
  struct Case {
    const char* label;
    const TfLiteRegistration* kernel;
    int unquantized;  // tensor without a quantization record
    const char* message;
  };
  // In the maximum and minimum messages, tensor 0 is named input1, tensor 1 input2 and tensor 2
  // output.
  const Case cases[] = {
      {"maximum, input 1", Register_MAXIMUM(), 1, "op_context.input2->quantization.type"},
      {"minimum, output", Register_MINIMUM(), 2, "op_context.output->quantization.type"},
      {"maximum, input 0", Register_MAXIMUM(), 0, "op_context.input1->quantization.type"},
      {"power, exponent", Register_POW(), 1, "input2->quantization.type"},
      {"power, output", Register_POW(), 2, "output->quantization.type"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    BinaryHost<uint8_t> h(c.kernel, nullptr, kTfLiteUInt8, {1, 2}, {3, 4}, kTfLiteUInt8);
    // Every tensor except the one under test gets scale 0.5 and zero point 0, so prepare fails on
    // exactly that tensor. The message's (0 != 1) compares kTfLiteNoQuantization with
    // kTfLiteAffineQuantization.
    for (int i = 0; i < 3; ++i) {
      if (i != c.unquantized) h.run.host.quantize(i, 0.5f, 0);
    }
    EXPECT_EQ(h.run.prepare(), kTfLiteError);
    EXPECT_NE(h.run.lastMessage().find(std::string(c.message) + " != kTfLiteAffineQuantization (0 != 1)"),
              std::string::npos)
        << h.run.lastMessage();
  }
}

TEST(ElementWiseBinaryKernels, OutputsDeclaredWithAnotherTypeAreNotRetyped) {
  struct Case {
    const char* label;
    const TfLiteRegistration* kernel;
    TfLiteType in, out;
    const char* message;
  };
  const Case cases[] = {
      {"equal into uint8", Register_EQUAL(), kTfLiteInt32, kTfLiteUInt8, "output->type != kTfLiteBool (UINT8 != BOOL)"},
      {"mod into int16", Register_MOD(), kTfLiteInt32, kTfLiteInt16, "output->type != input1->type (INT16 != INT32)"},
      {"divide into int16", Register_DIV(), kTfLiteInt32, kTfLiteInt16,
       "output->type != input2->type (INT16 != INT32)"},
      {"xor into uint8", Register_ELEMENTWISE_XOR(), kTfLiteBool, kTfLiteUInt8,
       "output->type != kTfLiteBool (UINT8 != BOOL)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // One zeroed DivParams serves as the params block for every kernel in the table, including
    // equal and xor.
    DivParams params{0};
    BinaryHost<int32_t> h(c.kernel, &params, c.in, {1, 2}, {3, 4}, c.out);
    EXPECT_EQ(h.run.prepare(), kTfLiteError);
    // After the refused prepare, the output keeps the type it was declared with rather than being
    // set to the expected one.
    EXPECT_EQ(h.run.host.tensors[2].type, c.out);
    EXPECT_NE(h.run.lastMessage().find(c.message), std::string::npos) << h.run.lastMessage();
  }
}

TEST(ElementWiseBinaryKernels, AddAndMultiplyStartFromClearedOpData) {
  // Add: 12 int32 fields and a flag; multiply: 4 int32 fields.
  const std::pair<const TfLiteRegistration*, size_t> kernels[] = {{Register_ADD(), 12 * sizeof(int32_t) + 1},
                                                                  {Register_MUL(), 4 * sizeof(int32_t)}};
  for (const auto& [kernel, bytes] : kernels) {
    FakeKernelContext host;
    void* data = kernel->init(&host.context, nullptr, 0);
    std::vector<uint8_t> copy(bytes);
    std::memcpy(copy.data(), data, bytes);
    EXPECT_EQ(copy, std::vector<uint8_t>(bytes, 0));
    kernel->free(&host.context, data);
  }
}

// Tensors of any shape over caller-owned data: inputs first, then the
// output, whose dims the kernel's prepare replaces.
struct ShapedHost {
  ShapedHost(const TfLiteRegistration* kernel, void* params) : run(kernel, params) {}
  // Returns the index from addTensor. Inside a braced list the elements are evaluated left to
  // right, so inputs get indices in list order and the output, added in a later call, gets the
  // next index.
  int add(TfLiteType type, std::initializer_list<int> dims, void* data) { return run.host.addTensor(type, dims, data); }
  KernelRun run;
};

TEST(ElementWiseBinaryKernels, RankZeroAndEmptyShapesBroadcast) {
  AddParams params{0, false};
  {
    float a = 1.5f, b = 2.0f, out = 0;
    ShapedHost h(Register_ADD(), &params);
    h.run.host.setInputs({h.add(kTfLiteFloat32, {}, &a), h.add(kTfLiteFloat32, {}, &b)});
    h.run.host.setOutputs({h.add(kTfLiteFloat32, {}, &out)});
    ASSERT_EQ(h.run.prepare(), kTfLiteOk);
    ASSERT_EQ(h.run.invoke(), kTfLiteOk);
    // Two rank-0 operands leave the output at rank 0 instead of giving it shape [1].
    EXPECT_EQ(h.run.host.tensors[2].dims->size, 0);
    EXPECT_EQ(out, 3.5f);
  }
  {
    int32_t a = 10;
    std::vector<int32_t> b{1, 2, 3}, out(3);
    ShapedHost h(Register_ADD(), &params);
    h.run.host.setInputs({h.add(kTfLiteInt32, {}, &a), h.add(kTfLiteInt32, {3}, b.data())});
    h.run.host.setOutputs({h.add(kTfLiteInt32, {3}, out.data())});
    ASSERT_EQ(h.run.prepare(), kTfLiteOk);
    ASSERT_EQ(h.run.invoke(), kTfLiteOk);
    // The rank-0 value 10 is added to each element of the [3] input: 10+1, 10+2, 10+3.
    EXPECT_EQ(out, (std::vector<int32_t>{11, 12, 13}));
  }
  // A size-0 output writes nothing, but a zero divisor is still refused.
  for (int32_t divisor : {1, 0}) {
    SCOPED_TRACE(divisor);
    DivParams divParams{0};
    std::vector<int32_t> b{4, divisor, 5};
    int32_t sentinel = 77;
    ShapedHost h(Register_DIV(), &divParams);
    // Shapes [0,3] and [1,3] broadcast to [0,3], which has no elements. Input 0 and the output
    // share one sentinel, which must still read 77 afterwards. Only the [1,3] divisor tensor holds
    // real data, and it is scanned even though no quotient is computed.
    h.run.host.setInputs({h.add(kTfLiteInt32, {0, 3}, &sentinel), h.add(kTfLiteInt32, {1, 3}, b.data())});
    h.run.host.setOutputs({h.add(kTfLiteInt32, {0, 3}, &sentinel)});
    ASSERT_EQ(h.run.prepare(), kTfLiteOk);
    EXPECT_EQ(h.run.invoke(), divisor == 0 ? kTfLiteError : kTfLiteOk);
    EXPECT_EQ(sentinel, 77);
    if (divisor == 0) {
      EXPECT_NE(h.run.lastMessage().find("data[i] != 0 was not true."), std::string::npos);
    }
  }
}

TEST(ElementWiseBinaryKernels, ZeroDivisorsAndWalkLimitsAreReported) {
  struct Case {
    const char* label;
    const TfLiteRegistration* kernel;
    std::initializer_list<int> aDims, bDims, outDims;
    std::vector<int32_t> b;
    const char* message;
  };
  // Mod reports the position of the zero divisor, element 1 here. The last two cases pass prepare
  // and fail only at invoke: floor division walks at most 4 dimensions and mod at most 5.
  const Case cases[] = {
      {"mod by zero", Register_MOD(), {2}, {2}, {2}, {3, 0}, "Mod by zero at divisor element 1."},
      {"floor division by zero", Register_FLOOR_DIV(), {2}, {2}, {2}, {0, 3}, "Division by 0"},
      {"5-D floor division",
       Register_FLOOR_DIV(),
       {2, 1, 1, 1, 1},
       {1, 1, 1, 1, 1},
       {2, 1, 1, 1, 1},
       {1},
       "FloorDiv broadcasts over at most 4 dimensions, the output has 5."},
      {"6-D mod",
       Register_MOD(),
       {2, 1, 1, 1, 1, 1},
       {1, 1, 1, 1, 1, 1},
       {2, 1, 1, 1, 1, 1},
       {1},
       "Mod broadcasts over at most 5 dimensions, the output has 6."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // a has two elements, enough for shapes [2] and [2,1,...,1]; the one-element b lists fill the
    // all-ones divisor shapes.
    std::vector<int32_t> a{7, 8}, b = c.b, out(2, 0);
    ShapedHost h(c.kernel, nullptr);
    h.run.host.setInputs({h.add(kTfLiteInt32, c.aDims, a.data()), h.add(kTfLiteInt32, c.bDims, b.data())});
    h.run.host.setOutputs({h.add(kTfLiteInt32, c.outDims, out.data())});
    ASSERT_EQ(h.run.prepare(), kTfLiteOk);
    EXPECT_EQ(h.run.invoke(), kTfLiteError);
    EXPECT_NE(h.run.lastMessage().find(c.message), std::string::npos) << h.run.lastMessage();
    // out started as zeros and must still be zeros, because each refusal comes before any element
    // is written.
    EXPECT_EQ(out, (std::vector<int32_t>{0, 0}));
  }
}

// The plain select record: equal shapes, one condition for everything, or
// one condition per outermost row of x.
TEST(ElementWiseBinaryKernels, PlainSelectServesEqualShapesAndLowRankConditions) {
  std::vector<int32_t> x(12), y(12);
  for (int i = 0; i < 12; ++i) {
    x[i] = i;
    y[i] = 100 + i;
  }
  {
    // A condition of shape [3] matches the outermost dimension of x. Rows 0 and 2 come from x and
    // row 1 from y, which puts 104 to 107 in the middle of the output.
    std::vector<uint8_t> c{1, 0, 1};
    std::vector<int32_t> out(12);
    ShapedHost h(Register_SELECT(), nullptr);
    h.run.host.setInputs({h.add(kTfLiteBool, {3}, c.data()), h.add(kTfLiteInt32, {3, 4}, x.data()),
                          h.add(kTfLiteInt32, {3, 4}, y.data())});
    h.run.host.setOutputs({h.add(kTfLiteInt32, {3, 4}, out.data())});
    ASSERT_EQ(h.run.prepare(), kTfLiteOk);
    ASSERT_EQ(h.run.invoke(), kTfLiteOk);
    EXPECT_EQ(out, (std::vector<int32_t>{0, 1, 2, 3, 104, 105, 106, 107, 8, 9, 10, 11}));
  }
  {
    // A rank-0 false condition selects y for all 12 elements.
    uint8_t c = 0;
    std::vector<int32_t> out(12);
    ShapedHost h(Register_SELECT(), nullptr);
    h.run.host.setInputs(
        {h.add(kTfLiteBool, {}, &c), h.add(kTfLiteInt32, {3, 4}, x.data()), h.add(kTfLiteInt32, {3, 4}, y.data())});
    h.run.host.setOutputs({h.add(kTfLiteInt32, {3, 4}, out.data())});
    ASSERT_EQ(h.run.prepare(), kTfLiteOk);
    ASSERT_EQ(h.run.invoke(), kTfLiteOk);
    EXPECT_EQ(out, y);
  }
  {
    // One element each, ranks [], [1], [1,1]: nothing is resized.
    uint8_t c = 1;
    int32_t one = 5, other = 6, out = 0;
    ShapedHost h(Register_SELECT(), nullptr);
    h.run.host.setInputs(
        {h.add(kTfLiteBool, {}, &c), h.add(kTfLiteInt32, {1}, &one), h.add(kTfLiteInt32, {1, 1}, &other)});
    h.run.host.setOutputs({h.add(kTfLiteInt32, {1, 1}, &out)});
    ASSERT_EQ(h.run.prepare(), kTfLiteOk);
    // Index 3 is the output, since the three inputs took indices 0 to 2.
    EXPECT_EQ(h.run.host.tensors[3].dims->size, 2);
    ASSERT_EQ(h.run.invoke(), kTfLiteOk);
    // The true condition picks x's 5 over y's 6.
    EXPECT_EQ(out, 5);
  }
  struct Refusal {
    const char* label;
    std::initializer_list<int> c, y;
    const char* message;
  };
  // A [2] condition is neither a single element nor matched to x's outer dimension of 3. In the
  // second case, y's [3,5] differs from x's [3,4]. Both are refused at prepare.
  const Refusal refusals[] = {
      {"a condition for neither rows nor everything", {2}, {3, 4}, "data->has_low_rank_input_condition was not true."},
      {"x and y of different shapes", {3}, {3, 5}, "HaveSameShapes(input_x, input_y) was not true."},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.label);
    std::vector<uint8_t> c(3, 1);
    // wide and out hold 15 elements so the [3,5] y fits, and c's 3 bytes cover both condition
    // shapes.
    std::vector<int32_t> wide(15), out(15);
    ShapedHost h(Register_SELECT(), nullptr);
    h.run.host.setInputs({h.add(kTfLiteBool, r.c, c.data()), h.add(kTfLiteInt32, {3, 4}, x.data()),
                          h.add(kTfLiteInt32, r.y, wide.data())});
    h.run.host.setOutputs({h.add(kTfLiteInt32, {3, 4}, out.data())});
    EXPECT_EQ(h.run.prepare(), kTfLiteError);
    EXPECT_NE(h.run.lastMessage().find(r.message), std::string::npos) << h.run.lastMessage();
  }
}

// The broadcast walk serves five dimensions; a deeper broadcast is refused
// when the graph is finalized, not first when it runs.
TEST(ElementWiseBinaryKernels, SelectBroadcastDeeperThanTheWalkIsRefusedAtPrepare) {
  std::vector<uint8_t> c{1, 0};
  std::vector<int32_t> x{1, 2}, y{3, 4}, out(4, 0);
  ShapedHost h(Register_SELECT_BROADCAST(), nullptr);
  // The [2,1,1,1,1,1] condition and the [1,1,1,1,1,2] x and y broadcast to the 6-D output
  // [2,1,1,1,1,2], which has four elements. Floor division and mod above are refused only at
  // invoke.
  h.run.host.setInputs({h.add(kTfLiteBool, {2, 1, 1, 1, 1, 1}, c.data()),
                        h.add(kTfLiteInt32, {1, 1, 1, 1, 1, 2}, x.data()),
                        h.add(kTfLiteInt32, {1, 1, 1, 1, 1, 2}, y.data())});
  h.run.host.setOutputs({h.add(kTfLiteInt32, {2, 1, 1, 1, 1, 2}, out.data())});
  EXPECT_EQ(h.run.prepare(), kTfLiteError);
  EXPECT_NE(h.run.lastMessage().find("Select broadcasts over at most 5 dimensions, the output has 6."),
            std::string::npos)
      << h.run.lastMessage();
}

}  // namespace
}  // namespace ume::test
