// The kernel adapter: tensor binding and quantization, the context
// callbacks, and a kernel run through a graph with scratch memory.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "CPU/src/CpuGraph.hpp"
#include "CPU/src/CpuTensor.hpp"
#include "CPU/src/NativeMemoryManager.hpp"
#include "CPU/src/TfliteAdapter.hpp"
#include "CPU/src/support/CoreHarness.hpp"
#include "CPU/src/support/NodeLayerDoubles.hpp"

namespace ume::cpu::test {
namespace {

// Builds a TfLite int array holding the given values; the tests hand the result to ResizeTensor,
// which installs it as the tensor's dims, or to the node's temporaries, so the caller never frees
// it directly.
TfLiteIntArray* intArray(std::vector<int> values) {
  TfLiteIntArray* array = TfLiteIntArrayCreate(static_cast<int>(values.size()));
  for (size_t i = 0; i < values.size(); ++i) array->data[i] = values[i];
  return array;
}

// Adds one float tensor of the given allocation type through the kernel
// context, as a kernel adds its temporaries; index receives its position.
TfLiteTensor* addFloatTensor(TfliteAdapter& adapter, TfLiteAllocationType allocation, int* index = nullptr) {
  // Goes through the context's AddTensors callback rather than the adapter directly, so the path a
  // kernel takes is the one exercised; only type and allocation are set, and dims and data stay
  // null as AddTensors left them.
  TfLiteContext* context = adapter.getContext();
  int added = 0;
  context->AddTensors(context, 1, &added);
  if (index != nullptr) *index = added;
  TfLiteTensor* t = adapter.getTensor(added);
  t->type = kTfLiteFloat32;
  t->allocation_type = allocation;
  return t;
}

// A null array gives an empty vector, so a tensor with no dims compares equal to an expected empty
// shape.
std::vector<int> toVector(const TfLiteIntArray* array) {
  return array == nullptr ? std::vector<int>{} : std::vector<int>(array->data, array->data + array->size);
}

// ---- quantization --------------------------------------------------------

struct QuantCase {
  const char* label;
  Ume_QuantizeParams_t params;
  // True when the bound tensor must carry kTfLiteAffineQuantization; false when it must carry
  // none, with zero legacy scale and zero point.
  bool affine;
  std::vector<float> scales;
  // Expected zero points are the negated encoding offsets: an offset of 7 becomes -7, and -5
  // becomes 5.
  std::vector<int> zeroPoints;
  int quantizedDimension;
};

// Kept at namespace scope because the axis encodings refer to these arrays through pointers, so
// they must outlive every case built from them.
Ume_ScaleOffset_t g_perAxis[] = {{0.5f, 3}, {0.25f, -5}};
float g_bwScales[] = {1.0f, 2.0f};
int32_t g_bwOffsets[] = {3, -5};

// Value-initialising the params zeroes every encoding field; only the definition flag and the
// encoding kind are set here.
Ume_QuantizeParams_t quant(Ume_QuantizationEncoding_t encoding) {
  Ume_QuantizeParams_t q{};
  q.encodingDefinition = UME_DEFINITION_DEFINED;
  q.quantizationEncoding = encoding;
  return q;
}

std::vector<QuantCase> quantCases() {
  std::vector<QuantCase> cases;
  Ume_QuantizeParams_t q = quant(UME_QUANTIZATION_ENCODING_SCALE_OFFSET);
  q.scaleOffsetEncoding = {0.1f, 7};
  cases.push_back({"scale-offset", q, true, {0.1f}, {-7}, 0});
  q = quant(UME_QUANTIZATION_ENCODING_AXIS_SCALE_OFFSET);
  // Two per-axis entries: {0.5, 3} and {0.25, -5} must come out as scales {0.5, 0.25} and zero
  // points {-3, 5} on quantized dimension 2.
  q.axisScaleOffsetEncoding = {2, 2, g_perAxis};
  cases.push_back({"axis-scale-offset", q, true, {0.5f, 0.25f}, {-3, 5}, 2});
  q = quant(UME_QUANTIZATION_ENCODING_SCALE_OFFSET);
  // The encoding kind is still scale-offset, but the definition is marked undefined, which must
  // yield no quantization at all.
  q.encodingDefinition = UME_DEFINITION_UNDEFINED;
  cases.push_back({"undefined", q, false, {}, {}, 0});
  return cases;
}

std::vector<QuantCase> bitWidthCases() {
  std::vector<QuantCase> cases;
  Ume_QuantizeParams_t q = quant(UME_QUANTIZATION_ENCODING_BW_SCALE_OFFSET);
  // The scale 0.2 and offset -4 must become scale 0.2 and zero point 4; the leading 8 appears
  // nowhere in the expected result.
  q.bwScaleOffsetEncoding = {8, 0.2f, -4};
  cases.push_back({"bw-scale-offset", q, true, {0.2f}, {4}, 0});
  q = quant(UME_QUANTIZATION_ENCODING_BW_AXIS_SCALE_OFFSET);
  // One scale per element of the quantized axis (dimension 3 has 2).
  q.bwAxisScaleOffsetEncoding = {4, 3, 2, g_bwScales, g_bwOffsets};
  // Offsets {3, -5} become zero points {-3, 5} on quantized dimension 3, with the scales passed
  // through unchanged.
  cases.push_back({"bw-axis-scale-offset", q, true, {1.0f, 2.0f}, {-3, 5}, 3});
  return cases;
}

// Binds a 1x1x2x2 unsigned 8-bit native tensor as a kernel input and checks the converted TfLite
// tensor: 4 elements at 1 byte each give 4 bytes, and a bound input is read-only mapped memory.
void checkQuantizationCase(const QuantCase& c) {
  SCOPED_TRACE(c.label);
  GraphHarness harness;
  TensorSpec spec{"w", UME_TENSOR_TYPE_NATIVE, UME_DATATYPE_UFIXED_POINT_8, {1, 1, 2, 2}};
  Ume_Tensor_t record = makeRecord(spec);
  record.v1.quantizeParams = c.params;
  const uint32_t id = addRecordTensor(harness, record);
  // The harness returns UINT32_MAX when it refuses the tensor record.
  ASSERT_NE(id, UINT32_MAX);
  TfliteAdapter adapter;
  ASSERT_EQ(adapter.addInput(harness.graph->getTensor(id), false), 0);
  // The input entry's index is the tensor's position in the adapter's own tensor array.
  const TfLiteTensor& t = *adapter.getTensor(adapter.getInputs()[0].index);
  EXPECT_EQ(t.type, kTfLiteUInt8);
  EXPECT_EQ(t.bytes, 4u);
  EXPECT_EQ(t.allocation_type, kTfLiteMmapRo);
  EXPECT_EQ(toVector(t.dims), (std::vector<int>{1, 1, 2, 2}));
  if (!c.affine) {
    EXPECT_EQ(t.quantization.type, kTfLiteNoQuantization);
    EXPECT_EQ(t.params.scale, 0.0f);
    EXPECT_EQ(t.params.zero_point, 0);
    return;
  }
  ASSERT_EQ(t.quantization.type, kTfLiteAffineQuantization);
  const auto* affine = static_cast<const TfLiteAffineQuantization*>(t.quantization.params);
  EXPECT_EQ(std::vector<float>(affine->scale->data, affine->scale->data + affine->scale->size), c.scales);
  EXPECT_EQ(toVector(affine->zero_point), c.zeroPoints);
  EXPECT_EQ(affine->quantized_dimension, c.quantizedDimension);
  // Guards the [0] indexing below; the legacy params must mirror the first scale and zero point of
  // the affine arrays.
  ASSERT_FALSE(c.scales.empty());
  EXPECT_EQ(t.params.scale, c.scales[0]);
  EXPECT_EQ(t.params.zero_point, c.zeroPoints[0]);
}

TEST(TfliteAdapterQuantization, OffsetsBecomeNegatedZeroPoints) {
  for (const QuantCase& c : quantCases()) checkQuantizationCase(c);
}

// Graph tensors keep the bit-width encodings intact through their own copy
// of the quantization union.
TEST(TfliteAdapterQuantization, BitWidthEncodingsDropTheBitWidth) {
  for (const QuantCase& c : bitWidthCases()) checkQuantizationCase(c);
}

// ---- binding -------------------------------------------------------------

TEST(TfliteAdapterBinding, OptionalNullAndMissingInputs) {
  // addInput answers 0 when it binds a tensor or accepts an optional absence, and 1 for a required
  // input with no tensor.
  GraphHarness harness;
  const uint32_t present = harness.nativeFloat("present", 4);
  const uint32_t null = harness.addTensor({"null", UME_TENSOR_TYPE_NULL, UME_DATATYPE_FLOAT_32, {1}});
  ASSERT_NE(null, UINT32_MAX);
  TfliteAdapter adapter;
  EXPECT_EQ(adapter.addInput(harness.graph->getTensor(present), false), 0);
  EXPECT_EQ(adapter.addInput(nullptr, true), 0);
  EXPECT_EQ(adapter.addInput(harness.graph->getTensor(null), false), 0);
  EXPECT_EQ(adapter.addInput(nullptr, false), 1);  // required and absent: nothing bound
  // Input slots record -1 both for the optional null pointer and for the tensor of type null; only
  // the present tensor gets index 0.
  EXPECT_EQ(TfliteAdapter::getTensorIndices(adapter.getInputs()), (std::vector<int32_t>{0, -1, -1}));
  // Outputs of type null get a tensor like any other; memory-only outputs none.
  EXPECT_EQ(adapter.addOutput(harness.graph->getTensor(null), true, false), 0);
  // With the second argument false the output binds no TfLite tensor and is counted among the
  // memory outputs instead.
  EXPECT_EQ(adapter.addOutput(harness.graph->getTensor(present), false, false), 0);
  EXPECT_EQ(adapter.addOutput(nullptr, true, true), 0);
  // A null output is accepted only when the third argument is true.
  EXPECT_EQ(adapter.addOutput(nullptr, true, false), 1);
  EXPECT_EQ(TfliteAdapter::getTensorIndices(adapter.getOutputs()), (std::vector<int32_t>{1}));
  EXPECT_EQ(adapter.getMemoryOutputs().size(), 1u);
  // Two tensors in all: the present input at 0 and the null-type output at 1.
  EXPECT_EQ(adapter.getTensors().size(), 2u);
}

TEST(TfliteAdapterBinding, DataTypeWithoutTfLiteTypeBindsNothing) {
  GraphHarness harness;
  // A 64-bit unsigned data type, which the adapter does not map to a TfLite type.
  const uint32_t id = harness.addTensor({"u64", UME_TENSOR_TYPE_NATIVE, UME_DATATYPE_UINT_64, {2}});
  ASSERT_NE(id, UINT32_MAX);
  TfliteAdapter adapter;
  EXPECT_EQ(adapter.addInput(harness.graph->getTensor(id), false), 1);
  EXPECT_EQ(adapter.addOutput(harness.graph->getTensor(id), true, false), 1);
  EXPECT_TRUE(adapter.getInputs().empty());
  // A refused binding leaves nothing behind: no input entry and no tensor.
  EXPECT_TRUE(adapter.getTensors().empty());
}

// ---- context callbacks -------------------------------------------------

TEST(TfliteAdapterCallbacks, AddTensorsGrowsAndRefreshesTheContext) {
  TfliteAdapter adapter;
  TfLiteContext* context = adapter.getContext();
  int first = -7;
  // Asking for zero tensors still reports the first index, which equals the current count.
  EXPECT_EQ(context->AddTensors(context, 0, &first), kTfLiteOk);
  EXPECT_EQ(first, 0);
  EXPECT_EQ(context->tensors_size, 0u);
  struct Step {
    int count;
    int expectedFirst;
    size_t expectedSize;
  };
  // Each step's first index is the count before the call: 0, then 3 after adding three, then 3
  // again after adding none, and 23 after adding twenty.
  for (const Step& step : {Step{3, 0, 3}, Step{0, 3, 3}, Step{20, 3, 23}}) {
    EXPECT_EQ(context->AddTensors(context, step.count, &first), kTfLiteOk);
    EXPECT_EQ(first, step.expectedFirst);
    EXPECT_EQ(context->tensors_size, step.expectedSize);
    // The context's tensor pointer is refreshed after each growth, since a vector that grows may
    // move its storage.
    EXPECT_EQ(context->tensors, adapter.getTensors().data());
  }
  // A null index pointer is accepted; the tensor is still added.
  EXPECT_EQ(context->AddTensors(context, 1, nullptr), kTfLiteOk);
  for (const TfLiteTensor& t : adapter.getTensors()) {
    // Every added tensor starts with no buffer handle, no data and no dims.
    EXPECT_EQ(t.buffer_handle, -1);
    EXPECT_EQ(t.data.data, nullptr);
    EXPECT_EQ(t.dims, nullptr);
  }
}

struct FixedShapeCase {
  const char* label;
  std::vector<int> current;
  std::vector<int> requested;
  TfLiteStatus expected;
};

// For read-only mapped tensors ResizeTensor checks the new shape against the current one: the
// cases show equal shapes and a dropped trailing dimension pass, while reordering, adding a
// dimension or changing a size fail.
TEST(TfliteAdapterCallbacks, BoundTensorsKeepTheirShape) {
  const FixedShapeCase cases[] = {
      {"same shape", {3, 2}, {3, 2}, kTfLiteOk},
      {"reordered", {3, 2}, {2, 3}, kTfLiteError},
      {"fewer dimensions, same leading", {6, 1}, {6}, kTfLiteOk},
      {"more dimensions", {6}, {6, 1}, kTfLiteError},
      {"other size", {6}, {7}, kTfLiteError},
  };
  for (const FixedShapeCase& c : cases) {
    SCOPED_TRACE(c.label);
    TfliteAdapter adapter;
    TfLiteContext* context = adapter.getContext();
    TfLiteTensor* t = addFloatTensor(adapter, kTfLiteMmapRo);
    t->dims = intArray(c.current);
    // The sentinel and the odd byte count show that a resize of a bound tensor never reallocates
    // or recomputes its size.
    int sentinel = 0;
    t->data.data = &sentinel;
    t->bytes = 99;
    EXPECT_EQ(context->ResizeTensor(context, t, intArray(c.requested)), c.expected);
    // The requested dimensions are installed either way; data and bytes stay.
    EXPECT_EQ(toVector(t->dims), c.requested);
    EXPECT_EQ(t->data.data, &sentinel);
    EXPECT_EQ(t->bytes, 99u);
    TfLiteIntArrayFree(t->dims);
    t->dims = nullptr;
  }
}

TEST(TfliteAdapterCallbacks, ArenaTensorsGetAndGrowTheirMemory) {
  TfliteAdapter adapter;
  TfLiteContext* context = adapter.getContext();
  TfLiteTensor* t = addFloatTensor(adapter, kTfLiteDynamic);
  // A dynamic tensor gets memory of elements times 4 bytes: {4} gives 16, {2, 8} gives 64, and {1}
  // gives 4.
  ASSERT_EQ(context->ResizeTensor(context, t, intArray({4})), kTfLiteOk);
  ASSERT_NE(t->data.data, nullptr);
  EXPECT_EQ(t->bytes, 16u);
  ASSERT_EQ(context->ResizeTensor(context, t, intArray({2, 8})), kTfLiteOk);
  EXPECT_EQ(t->bytes, 64u);
  // Index 15 is the last float of the 64-byte block.
  t->data.f[15] = 1.0f;  // the grown block is writable to its end
  ASSERT_EQ(context->ResizeTensor(context, t, intArray({1})), kTfLiteOk);
  EXPECT_EQ(t->bytes, 4u);
  EXPECT_EQ(toVector(t->dims), std::vector<int>{1});
  // Released with std::free, as the test takes ownership of the block for its cleanup.
  std::free(t->data.data);
  t->data.data = nullptr;
}

TEST(TfliteAdapterCallbacks, ScratchRequirementsAreRecordedPerResize) {
  GraphHarness harness;
  // The scratch requirement is recorded in this pool; without it the resize fails, as the next
  // test shows.
  harness.graph->m_kernelMemMgr = std::make_shared<NativeMemoryManager>();
  TfliteAdapter adapter;
  // Ties the adapter to the graph handle so the callbacks can find the graph's pool.
  adapter.setNodeInfo(harness.graphHandle, "scratchNode");
  TfLiteContext* context = adapter.getContext();
  TfLiteTensor* t = addFloatTensor(adapter, kTfLiteMemNone);
  ASSERT_EQ(context->ResizeTensor(context, t, intArray({100})), kTfLiteOk);
  // 100 floats at 4 bytes each give a 400-byte requirement.
  EXPECT_EQ(harness.graph->m_kernelMemMgr->kernelBlockSize(), 400u);
  EXPECT_EQ(harness.graph->m_kernelMemMgr->blockCount(), 1u);
  // Scratch tensors get no size from the adapter; the byte count stays 0.
  EXPECT_EQ(t->bytes, 0u);  // left to the kernel
  ASSERT_EQ(context->ResizeTensor(context, t, intArray({50})), kTfLiteOk);
  // Each resize records another requirement, while the tensor itself is counted once, so invoke
  // takes one block for it.
  EXPECT_EQ(harness.graph->m_kernelMemMgr->blockCount(), 2u);  // two requirements...
  EXPECT_EQ(adapter.scratchTensorCount(), 1u);                 // ...one block per invoke
  EXPECT_EQ(toVector(t->dims), std::vector<int>{50});
}

TEST(TfliteAdapterCallbacks, ScratchWithoutGraphOrPoolFails) {
  GraphHarness harness;
  for (bool registered : {false, true}) {
    SCOPED_TRACE(registered ? "graph without kernel pool" : "unregistered graph");
    TfliteAdapter adapter;
    // 0x1234 is a handle no graph was registered under.
    adapter.setNodeInfo(registered ? harness.graphHandle : 0x1234, "n");
    TfLiteContext* context = adapter.getContext();
    TfLiteTensor* t = addFloatTensor(adapter, kTfLiteMemNone);
    harness.log.clear();
    EXPECT_EQ(context->ResizeTensor(context, t, intArray({4})), kTfLiteError);
    // A failed scratch resize leaves the dims untouched.
    EXPECT_EQ(t->dims, nullptr);
    EXPECT_EQ(adapter.invoke(), kTfLiteError);
  }
}

TEST(TfliteAdapterCallbacks, ExternalContextsComeFromTheGraph) {
  GraphHarness harness;
  TfliteAdapter adapter;
  adapter.setNodeInfo(harness.graphHandle, "n");
  TfLiteContext* context = adapter.getContext();
  struct Case {
    int type;
    bool expectOwned;
  };
  // Type 3 is kTfLiteCpuBackendContext, the one context the graph owns; 4 is
  // kTfLiteMaxExternalContexts and -1 lies below the range, so both are out of range, and 0 was
  // never set.
  for (const Case& c : {Case{3, true}, Case{4, false}, Case{-1, false}, Case{0, false}}) {
    SCOPED_TRACE(c.type);
    TfLiteExternalContext* external =
        context->GetExternalContext(context, static_cast<TfLiteExternalContextType>(c.type));
    EXPECT_EQ(external, c.expectOwned ? harness.graph->m_externalContext.ownedContext.get() : nullptr);
  }
  TfLiteExternalContext other{kTfLiteGemmLowpContext, nullptr};
  context->SetExternalContext(context, kTfLiteGemmLowpContext, &other);
  EXPECT_EQ(context->GetExternalContext(context, kTfLiteGemmLowpContext), &other);
  // Out-of-range types are ignored rather than stored.
  context->SetExternalContext(context, static_cast<TfLiteExternalContextType>(4), &other);  // ignored
  EXPECT_EQ(harness.graph->m_externalContext.get(static_cast<TfLiteExternalContextType>(4)), nullptr);
  // Cleared because `other` is destroyed before the harness, so the graph must not keep a pointer
  // to it.
  harness.graph->m_externalContext.set(kTfLiteGemmLowpContext, nullptr);
  TfliteAdapter orphan;
  orphan.setNodeInfo(0x4321, "orphan");
  // An adapter tied to an unknown handle finds no graph and so no context.
  EXPECT_EQ(orphan.getContext()->GetExternalContext(orphan.getContext(), kTfLiteCpuBackendContext), nullptr);
}

TEST(TfliteAdapterCallbacks, BytesRequired) {
  TfliteAdapter adapter;
  const int dims[] = {2, 3};
  size_t bytes = 0;
  // 2x3 float32 elements give 6 x 4 = 24 bytes; int16 gives 6 x 2 = 12.
  EXPECT_EQ(adapter.bytesRequired(kTfLiteFloat32, dims, 2, &bytes), kTfLiteOk);
  EXPECT_EQ(bytes, 24u);
  EXPECT_EQ(adapter.bytesRequired(kTfLiteInt16, dims, 2, &bytes), kTfLiteOk);
  EXPECT_EQ(bytes, 12u);
  // Strings have no fixed element size, and a null out pointer is refused too.
  EXPECT_EQ(adapter.bytesRequired(kTfLiteString, dims, 2, &bytes), kTfLiteError);
  EXPECT_EQ(adapter.bytesRequired(kTfLiteFloat32, dims, 2, nullptr), kTfLiteError);
}

// ---- kernel lifecycle -----------------------------------------------------

struct FreeCase {
  const char* label;
  TfLiteRegistration* (*registration)();
  std::vector<std::string> calls;
};

TEST(TfliteAdapterKernel, FreeKernelCallsFreeLastWhenThereIsOne) {
  const FreeCase cases[] = {
      {"with free", addOneKernel, {"init", "free"}},
      {"without free", addOneKernelWithoutFree, {}},
  };
  for (const FreeCase& c : cases) {
    SCOPED_TRACE(c.label);
    resetKernelTrace();
    GraphHarness harness;
    const uint32_t in = harness.nativeFloat("in", 3);
    TfliteAdapter adapter;
    adapter.registration = c.registration();
    if (adapter.registration->init != nullptr) {
      // The test calls init itself and stores its result as the node's user data, as freeKernel
      // later hands it to free.
      adapter.getNode()->user_data = adapter.registration->init(adapter.getContext(), nullptr, 0);
    }
    ASSERT_EQ(adapter.addInput(harness.graph->getTensor(in), false), 0);
    TfLiteContext* context = adapter.getContext();
    int index = 0;
    TfLiteTensor* arena = addFloatTensor(adapter, kTfLiteArenaRw, &index);
    ASSERT_EQ(context->ResizeTensor(context, arena, intArray({8})), kTfLiteOk);
    // Replaces the node's temporaries with the arena tensor's index, so freeKernel must release
    // that tensor's memory as well.
    TfLiteIntArrayFree(adapter.getNode()->temporaries);
    adapter.getNode()->temporaries = intArray({index});
    adapter.freeKernel();
    // Everything else is released (the sanitizer run checks for leaks).
    EXPECT_EQ(kernelTrace().calls, c.calls);
    EXPECT_EQ(adapter.getContext(), nullptr);
    EXPECT_EQ(adapter.getNode(), nullptr);
    EXPECT_TRUE(adapter.getTensors().empty());
  }
}

// An adapter node run through a graph: the kernel's scratch temporary has a
// pooled block during invoke only, its arena temporary heap memory.
TEST(TfliteAdapterKernel, RunsThroughTheGraphWithScratchAndArenaTemporaries) {
  // The kernel trace and node steps are process-wide, so they are reset before each graph is
  // built.
  resetKernelTrace();
  nodeSteps().clear();
  GraphHarness harness;
  const uint32_t in = harness.appInput("in", 4);
  const uint32_t out = harness.appOutput("out", 4);
  OpConfigBuilder builder;
  builder.name = "addOne";
  builder.type = "AddOne";
  builder.inputs.push_back(idRecord(in));
  builder.outputs.push_back(idRecord(out));
  builder.params.push_back(floatParam("required", 1.0f));
  Ume_ErrorHandle_t status = 0;
  std::shared_ptr<IUmeNode> node = joinNode<AddOneAdapterNode>(harness, builder, 0, &status);
  ASSERT_EQ(status, UME_SUCCESS);
  ASSERT_EQ(harness.finalize(), UME_SUCCESS);
  // After finalize the pool holds the 16-byte scratch requirement the kernel asked for during
  // prepare.
  EXPECT_EQ(harness.graph->m_kernelMemMgr->kernelBlockSize(), 16u);

  float input[4] = {1.0f, 2.0f, 3.0f, 4.0f};
  float output[4] = {};
  ASSERT_EQ(harness.execute({idRecord(in, input, sizeof input)}, {idRecord(out, output, sizeof output)}), UME_SUCCESS);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(output[i], input[i] + 1.0f);
  EXPECT_TRUE(kernelTrace().scratchSeenDuringInvoke);
  EXPECT_TRUE(kernelTrace().externalContextSeen);
  // Prepare ran once during finalize; invoke follows it on execute.
  EXPECT_EQ(kernelTrace().calls, (std::vector<std::string>{"init", "prepare", "invoke"}));
  // A second execute takes the scratch block again.
  ASSERT_EQ(harness.execute({idRecord(in, input, sizeof input)}, {idRecord(out, output, sizeof output)}), UME_SUCCESS);
  EXPECT_EQ(kernelTrace().calls.back(), "invoke");
  // Releasing the node is what calls the kernel's free.
  EXPECT_EQ(node->release(), UME_SUCCESS);
  EXPECT_EQ(kernelTrace().calls.back(), "free");
}

// A kernel whose parallel region fails (one task throws) has not computed
// its output, though it would return success: the adapter reports the
// kernel failed, the node fails and so does the execute. Without the
// injected failure the same kernel computes every element.
TEST(TfliteAdapterKernel, AFailingParallelRegionFailsTheKernelAndTheExecute) {
  const struct {
    const char* label;
    // The index of the parallel task made to throw; -1 injects no failure.
    int failingTask;
    Ume_ErrorHandle_t expected;
  } cases[] = {
      {"every task runs", -1, UME_SUCCESS},
      {"the first task throws", 0, UME_GRAPH_ERROR_INVALID_ARGUMENT},
      {"a middle task throws", 37, UME_GRAPH_ERROR_INVALID_ARGUMENT},
      {"the last task throws", 63, UME_GRAPH_ERROR_INVALID_ARGUMENT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    GraphHarness harness;
    const uint32_t in = harness.appInput("in", 64);
    const uint32_t out = harness.appOutput("out", 64);
    OpConfigBuilder builder;
    builder.name = "parallel";
    builder.type = "AddOne";
    builder.inputs.push_back(idRecord(in));
    builder.outputs.push_back(idRecord(out));
    builder.params.push_back(floatParam("required", 1.0f));
    Ume_ErrorHandle_t status = 0;
    std::shared_ptr<IUmeNode> node = joinNode<ParallelKernelNode>(harness, builder, 0, &status);
    ASSERT_EQ(status, UME_SUCCESS);
    ASSERT_EQ(harness.finalize(), UME_SUCCESS);

    std::vector<float> input(64);
    for (size_t i = 0; i < input.size(); ++i) input[i] = static_cast<float>(i);
    // Prefilled with -1 so that an element the kernel never wrote cannot pass as computed.
    std::vector<float> output(64, -1.0f);
    injectTaskFailure(c.failingTask);
    const Ume_ErrorHandle_t executed = harness.execute({idRecord(in, input.data(), 64 * sizeof(float))},
                                                       {idRecord(out, output.data(), 64 * sizeof(float))});
    // The injection is process-wide, so it is disarmed at once, before release and the next case
    // run.
    injectTaskFailure(-1);
    EXPECT_EQ(executed, c.expected);
    if (c.expected == UME_SUCCESS) {
      // Element values are checked only on success, where every one of the 64 must equal its input
      // plus one.
      for (size_t i = 0; i < output.size(); ++i) EXPECT_EQ(output[i], input[i] + 1.0f) << i;
    }
    EXPECT_EQ(node->release(), UME_SUCCESS);
  }
}

}  // namespace
}  // namespace ume::cpu::test
