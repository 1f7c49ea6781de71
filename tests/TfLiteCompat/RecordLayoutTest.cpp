// The records must keep the kernel interface's public layout and values:
// kernels and the node layer's parameter blocks rely on both.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <string>

#include "TfLiteCompat/BuiltinOpData.h"
#include "TfLiteCompat/Common.h"

// Every enumerator below is pinned to its numeric value, so reordering, renumbering or inserting
// one fails to compile.
static_assert(kTfLiteOk == 0 && kTfLiteError == 1 && kTfLiteCancelled == 8);
// Type codes run without gaps from 0 to 18; the TfLiteTypeGetName test below uses 20 as a value
// outside this list.
static_assert(kTfLiteNoType == 0 && kTfLiteFloat32 == 1 && kTfLiteInt32 == 2 && kTfLiteUInt8 == 3 &&
              kTfLiteInt64 == 4 && kTfLiteString == 5 && kTfLiteBool == 6 && kTfLiteInt16 == 7 &&
              kTfLiteComplex64 == 8 && kTfLiteInt8 == 9 && kTfLiteFloat16 == 10 && kTfLiteFloat64 == 11 &&
              kTfLiteComplex128 == 12 && kTfLiteUInt64 == 13 && kTfLiteResource == 14 && kTfLiteVariant == 15 &&
              kTfLiteUInt32 == 16 && kTfLiteUInt16 == 17 && kTfLiteInt4 == 18);
static_assert(kTfLiteMemNone == 0 && kTfLiteMmapRo == 1 && kTfLiteArenaRw == 2 && kTfLiteArenaRwPersistent == 3 &&
              kTfLiteDynamic == 4 && kTfLitePersistentRo == 5 && kTfLiteCustom == 6);
static_assert(kTfLiteEigenContext == 0 && kTfLiteGemmLowpContext == 1 && kTfLiteEdgeTpuContext == 2 &&
              kTfLiteCpuBackendContext == 3 && kTfLiteMaxExternalContexts == 4);
static_assert(kTfLiteNoQuantization == 0 && kTfLiteAffineQuantization == 1);
// The index marking an absent optional input is -1, which is never a valid tensor index.
static_assert(kTfLiteOptionalTensor == -1);
static_assert(kTfLiteActNone == 0 && kTfLiteActRelu == 1 && kTfLiteActReluN1To1 == 2 && kTfLiteActRelu6 == 3 &&
              kTfLiteActTanh == 4 && kTfLiteActSignBit == 5 && kTfLiteActSigmoid == 6);
static_assert(kTfLitePaddingUnknown == 0 && kTfLitePaddingSame == 1 && kTfLitePaddingValid == 2);
// Both enums are four bytes wide, which the record offsets below depend on.
static_assert(sizeof(TfLiteType) == 4 && sizeof(TfLiteStatus) == 4);

// 64-bit layouts.
static_assert(sizeof(void*) == 8, "layouts below are the 64-bit ones");
// The trailing data array adds nothing to sizeof: its elements follow the four-byte size field, as
// TfLiteIntArrayGetSizeInBytes(3) == 16 in the test below reflects.
static_assert(sizeof(TfLiteIntArray) == 4 && offsetof(TfLiteIntArray, data) == 4);
static_assert(sizeof(TfLiteFloatArray) == 4 && offsetof(TfLiteFloatArray, data) == 4);
static_assert(sizeof(TfLitePtrUnion) == 8);
static_assert(sizeof(TfLiteQuantizationParams) == 8);
// params starts at 8, so whatever precedes it fills the first eight bytes of the 16, padding
// included.
static_assert(sizeof(TfLiteQuantization) == 16 && offsetof(TfLiteQuantization, params) == 8);
static_assert(offsetof(TfLiteAffineQuantization, zero_point) == 8 &&
              offsetof(TfLiteAffineQuantization, quantized_dimension) == 16);

// TfLiteTensor is pinned field by field, using the 64-bit offsets required above.
static_assert(offsetof(TfLiteTensor, type) == 0);
static_assert(offsetof(TfLiteTensor, data) == 8);
static_assert(offsetof(TfLiteTensor, dims) == 16);
static_assert(offsetof(TfLiteTensor, params) == 24);
static_assert(offsetof(TfLiteTensor, allocation_type) == 32);
static_assert(offsetof(TfLiteTensor, bytes) == 40);
static_assert(offsetof(TfLiteTensor, allocation) == 48);
static_assert(offsetof(TfLiteTensor, name) == 56);
static_assert(offsetof(TfLiteTensor, delegate) == 64);
static_assert(offsetof(TfLiteTensor, buffer_handle) == 72);
// The two one-byte flags at 76 and 77 are followed by two bytes of padding, so quantization starts
// on an eight-byte boundary at 80.
static_assert(offsetof(TfLiteTensor, data_is_stale) == 76);
static_assert(offsetof(TfLiteTensor, is_variable) == 77);
static_assert(offsetof(TfLiteTensor, quantization) == 80);
static_assert(offsetof(TfLiteTensor, sparsity) == 96);
static_assert(offsetof(TfLiteTensor, dims_signature) == 104);
// 112 is dims_signature's offset 104 plus eight bytes, so dims_signature must stay the last field.
static_assert(sizeof(TfLiteTensor) == 112);

static_assert(offsetof(TfLiteNode, inputs) == 0 && offsetof(TfLiteNode, outputs) == 8 &&
              offsetof(TfLiteNode, intermediates) == 16 && offsetof(TfLiteNode, temporaries) == 24 &&
              offsetof(TfLiteNode, user_data) == 32 && offsetof(TfLiteNode, builtin_data) == 40 &&
              offsetof(TfLiteNode, custom_initial_data) == 48 && offsetof(TfLiteNode, custom_initial_data_size) == 56 &&
              offsetof(TfLiteNode, delegate) == 64 && offsetof(TfLiteNode, might_have_side_effect) == 72);

// The context places its data fields and function-pointer slots at eight-byte steps, and callers
// reach functions such as ResizeTensor and AddTensors through these fixed slots.
static_assert(offsetof(TfLiteContext, tensors_size) == 0);
static_assert(offsetof(TfLiteContext, GetExecutionPlan) == 8);
static_assert(offsetof(TfLiteContext, tensors) == 16);
static_assert(offsetof(TfLiteContext, impl_) == 24);
static_assert(offsetof(TfLiteContext, ResizeTensor) == 32);
static_assert(offsetof(TfLiteContext, ReportError) == 40);
static_assert(offsetof(TfLiteContext, AddTensors) == 48);
static_assert(offsetof(TfLiteContext, GetNodeAndRegistration) == 56);
static_assert(offsetof(TfLiteContext, ReplaceNodeSubsetsWithDelegateKernels) == 64);
static_assert(offsetof(TfLiteContext, recommended_num_threads) == 72);
static_assert(offsetof(TfLiteContext, GetExternalContext) == 80);
static_assert(offsetof(TfLiteContext, SetExternalContext) == 88);
static_assert(offsetof(TfLiteContext, allow_fp32_relax_to_fp16) == 96);
static_assert(offsetof(TfLiteContext, profiler) == 104);

// builtin_code at 40 follows five eight-byte slots; a record initialised with fewer entries leaves
// it and the later fields zero, as the last test checks.
static_assert(offsetof(TfLiteRegistration, init) == 0 && offsetof(TfLiteRegistration, free) == 8 &&
              offsetof(TfLiteRegistration, prepare) == 16 && offsetof(TfLiteRegistration, invoke) == 24 &&
              offsetof(TfLiteRegistration, profiling_string) == 32 && offsetof(TfLiteRegistration, builtin_code) == 40);
static_assert(offsetof(TfLiteExternalContext, type) == 0 && offsetof(TfLiteExternalContext, Refresh) == 8);

static_assert(sizeof(TfLitePaddingValues) == 16);
// activation sits at 12, after twelve bytes of earlier fields, inside a 24-byte record.
static_assert(sizeof(TfLiteConvParams) == 24 && offsetof(TfLiteConvParams, activation) == 12);
static_assert(sizeof(TfLiteDepthwiseConvParams) == 28 && offsetof(TfLiteDepthwiseConvParams, depth_multiplier) == 12);
static_assert(sizeof(TfLitePoolParams) == 40 && offsetof(TfLitePoolParams, computed) == 24);
static_assert(offsetof(TfLiteFullyConnectedParams, keep_num_dims) == 8 &&
              offsetof(TfLiteFullyConnectedParams, asymmetric_quantize_inputs) == 9);

namespace {

// Each listed type maps to its upper-case name; 20 lies beyond the highest code, 18, and falls
// through to "Unknown type".
TEST(TfLiteTypeGetName, NamesEveryTypeKernelsPrint) {
  const struct {
    TfLiteType type;
    const char* name;
  } cases[] = {
      {kTfLiteFloat32, "FLOAT32"},
      {kTfLiteInt32, "INT32"},
      {kTfLiteUInt8, "UINT8"},
      {kTfLiteInt64, "INT64"},
      {kTfLiteBool, "BOOL"},
      {kTfLiteInt16, "INT16"},
      {kTfLiteInt8, "INT8"},
      {kTfLiteFloat16, "FLOAT16"},
      {kTfLiteUInt32, "UINT32"},
      {kTfLiteUInt16, "UINT16"},
      {kTfLiteString, "STRING"},
      {kTfLiteNoType, "NOTYPE"},
      {static_cast<TfLiteType>(20), "Unknown type"},
  };
  for (const auto& c : cases) EXPECT_EQ(std::string(TfLiteTypeGetName(c.type)), c.name) << c.type;
}

// Create allocates room for size ints, Copy duplicates the size and contents, and each array is
// released with TfLiteIntArrayFree. EqualsArray needs both the count and the values to match, so a
// count of 2 fails even on a matching prefix.
TEST(TfLiteIntArray, CreateCopyCompareAndFree) {
  TfLiteIntArray* a = TfLiteIntArrayCreate(3);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->size, 3);
  for (int i = 0; i < 3; ++i) a->data[i] = i + 1;
  TfLiteIntArray* b = TfLiteIntArrayCopy(a);
  EXPECT_TRUE(TfLiteIntArrayEqual(a, b));
  const int same[] = {1, 2, 3};
  const int other[] = {1, 2, 4};
  EXPECT_TRUE(TfLiteIntArrayEqualsArray(a, 3, same));
  EXPECT_FALSE(TfLiteIntArrayEqualsArray(a, 3, other));
  EXPECT_FALSE(TfLiteIntArrayEqualsArray(a, 2, same));
  b->data[2] = 7;
  EXPECT_FALSE(TfLiteIntArrayEqual(a, b));
  // Byte size of a three-element array: the int size field plus three ints.
  EXPECT_EQ(TfLiteIntArrayGetSizeInBytes(3), sizeof(int) * 4);
  // A negative size and a null source both yield nullptr; size 0 gives a valid empty array that
  // must still be freed.
  EXPECT_EQ(TfLiteIntArrayCreate(-1), nullptr);
  EXPECT_EQ(TfLiteIntArrayCopy(nullptr), nullptr);
  TfLiteIntArray* empty = TfLiteIntArrayCreate(0);
  EXPECT_EQ(empty->size, 0);
  TfLiteIntArrayFree(empty);
  TfLiteIntArrayFree(a);
  TfLiteIntArrayFree(b);
}

TEST(TfLiteFloatArray, CreateAndCopy) {
  TfLiteFloatArray* a = TfLiteFloatArrayCreate(2);
  a->data[0] = 0.5f;
  a->data[1] = -2.0f;
  // The copy must carry over the size and both element values written before it.
  TfLiteFloatArray* b = TfLiteFloatArrayCopy(a);
  ASSERT_EQ(b->size, 2);
  EXPECT_EQ(b->data[0], 0.5f);
  EXPECT_EQ(b->data[1], -2.0f);
  TfLiteFloatArrayFree(a);
  TfLiteFloatArrayFree(b);
}

TEST(TfLiteRegistration, RecordsNamingFourEntriesLeaveTheRestZero) {
  auto prepare = [](TfLiteContext*, TfLiteNode*) { return kTfLiteOk; };
  // A capture-less lambda converts to a plain function pointer, so it fills both the prepare and
  // invoke slots. Aggregate initialisation value-initialises every member not listed, which makes
  // the four checked fields null or zero.
  const TfLiteRegistration record = {nullptr, nullptr, prepare, prepare};
  EXPECT_EQ(record.profiling_string, nullptr);
  EXPECT_EQ(record.builtin_code, 0);
  EXPECT_EQ(record.custom_name, nullptr);
  EXPECT_EQ(record.registration_external, nullptr);
}

}  // namespace
