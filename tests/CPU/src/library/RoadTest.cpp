// A whole graph's life through the interface table only: backend, context,
// graph, tensors, op-package nodes, finalize, execute, profile, free.
#include <cmath>
#include <string>
#include <vector>

#include "CpuLibrary.hpp"

namespace ume::test {
namespace {

// Fixture for the tests below; the three handles stay 0 until openPackageGraph fills them, and
// each test frees them through the interface table itself.
class RoadTest : public LoadedLibraryTest {
protected:
  // A backend with the test op package registered, one context and one
  // graph of the given name.
  void openPackageGraph(const char* graphName) {
    // A fatal assertion here only returns from this helper, so callers wrap it in
    // ASSERT_NO_FATAL_FAILURE to stop the test as well.
    ASSERT_EQ(api.backendCreate(0, nullptr, &backend), UME_SUCCESS);
    // The "good" build of the test package, the variant that implements AddOne and Scale; the
    // provider symbol named on the next line is the one that package exports.
    const std::string package = std::string(UME_TEST_PKG_DIR) + "/libume_test_pkg_good.so";
    ASSERT_EQ(api.backendRegisterOpPackage(backend, package.c_str(), "TestPkg_interfaceProvider", "CPU"), UME_SUCCESS);
    ASSERT_EQ(api.contextCreate(backend, 0, nullptr, &context), UME_SUCCESS);
    ASSERT_EQ(api.graphCreate(context, graphName, nullptr, &graph), UME_SUCCESS);
  }

  Ume_BackendHandle_t backend = 0;
  Ume_ContextHandle_t context = 0;
  Ume_GraphHandle_t graph = 0;
};

TEST_F(RoadTest, OpPackageGraphRunsEndToEnd) {
  ASSERT_NO_FATAL_FAILURE(openPackageGraph("road"));

  // All three tensors are 2x3, six elements, because the package's runNode refuses an input and
  // output whose element counts differ.
  uint32_t dims[] = {2, 3};
  Ume_Tensor_t input = floatTensor("input", UME_TENSOR_TYPE_APP_WRITE, dims, 2);
  // middle is NATIVE, so it is never bound at execute; it only carries AddOne's result into Scale.
  Ume_Tensor_t middle = floatTensor("middle", UME_TENSOR_TYPE_NATIVE, dims, 2);
  Ume_Tensor_t output = floatTensor("output", UME_TENSOR_TYPE_APP_READ, dims, 2);
  // Each record is passed by pointer, and the op configs below point at these same variables, so
  // they see whatever tensor creation wrote into them.
  for (Ume_Tensor_t* t : {&input, &middle, &output}) ASSERT_EQ(api.tensorCreateGraphTensor(graph, t), UME_SUCCESS);

  // middle = input + 1; output = middle * 2.5
  Ume_Param_t factor{};
  // Scale reads a SCALAR parameter named exactly "factor"; without one it would multiply by its
  // fallback of 1.0 and the expected values below would not hold.
  factor.paramType = UME_PARAMTYPE_SCALAR;
  factor.name = "factor";
  factor.scalarParam.dataType = UME_DATATYPE_FLOAT_32;
  factor.scalarParam.floatValue = 2.5f;
  Ume_OpConfig_t addOne{};
  addOne.version = UME_OPCONFIG_VERSION_1;
  // Positional fields: node name, package name (matching the "test.pkg" the package reports),
  // type, no params, one input, one output.
  addOne.v1 = {"add", "test.pkg", "AddOne", 0, nullptr, 1, &input, 1, &middle};
  Ume_OpConfig_t scale{};
  scale.version = UME_OPCONFIG_VERSION_1;
  scale.v1 = {"scale", "test.pkg", "Scale", 1, &factor, 1, &middle, 1, &output};
  // The package accepts only version-1 configs of its own type names with exactly one input and
  // one output; only addOne is validated here.
  ASSERT_EQ(api.backendValidateOpConfig(backend, addOne), UME_SUCCESS);
  ASSERT_EQ(api.graphAddNode(graph, addOne), UME_SUCCESS);
  ASSERT_EQ(api.graphAddNode(graph, scale), UME_SUCCESS);

  Ume_ProfileHandle_t profile = 0;
  ASSERT_EQ(api.profileCreate(backend, 2, &profile), UME_SUCCESS);
  ASSERT_EQ(api.graphFinalize(graph, profile, 0), UME_SUCCESS);

  std::vector<float> in = {0, 1, 2, -1, -2, 0.5f};
  // Output is prefilled with -99 so an execute that never writes it fails the check; for input 0
  // the expectation is (0 + 1) * 2.5 = 2.5, for -2 it is -2.5.
  std::vector<float> out(6, -99.0f);
  Ume_Tensor_t inBinding = input;
  // Bindings are copies of the tensor records with clientBuf pointing at the vectors: six floats,
  // 24 bytes each way.
  inBinding.v1.clientBuf = {in.data(), static_cast<uint32_t>(in.size() * sizeof(float))};
  Ume_Tensor_t outBinding = output;
  outBinding.v1.clientBuf = {out.data(), static_cast<uint32_t>(out.size() * sizeof(float))};
  // Two runs over the same bindings check that a finalized graph gives the same result again; only
  // the last run's event is expected afterwards.
  for (int run = 0; run < 2; ++run) {
    ASSERT_EQ(api.graphExecute(graph, &inBinding, 1, &outBinding, 1, profile, 0), UME_SUCCESS);
    for (size_t i = 0; i < in.size(); ++i) EXPECT_FLOAT_EQ(out[i], (in[i] + 1.0f) * 2.5f) << i;
  }

  const UmeProfile_EventId_t* events = nullptr;
  uint32_t numEvents = 0;
  ASSERT_EQ(api.profileGetEvents(profile, &events, &numEvents), UME_SUCCESS);
  ASSERT_EQ(numEvents, 1u);  // GRAPH_EXECUTE of the last execute
  UmeProfile_ExtendedEventData_t data{};
  ASSERT_EQ(api.profileGetExtendedEventData(events[0], &data), UME_SUCCESS);
  EXPECT_EQ(data.v1.type, 400u);
  EXPECT_STREQ(data.v1.identifier, "GRAPH_EXECUTE");
  const UmeProfile_EventId_t* nodeEvents = nullptr;
  uint32_t numNodeEvents = 0;
  ASSERT_EQ(api.profileGetSubEvents(events[0], &nodeEvents, &numNodeEvents), UME_SUCCESS);
  // Two sub-events under the execute event, as many as the graph has nodes.
  EXPECT_EQ(numNodeEvents, 2u);

  // Context and profile are freed before the backend; the second contextFree then shows a freed
  // context handle is refused, not freed twice.
  ASSERT_EQ(api.contextFree(context, 0), UME_SUCCESS);
  ASSERT_EQ(api.profileFree(profile), UME_SUCCESS);
  ASSERT_EQ(api.backendFree(backend), UME_SUCCESS);
  EXPECT_EQ(api.contextFree(context, 0), UME_CONTEXT_ERROR_INVALID_HANDLE);
}

// A context tensor the application both writes and reads, used as a graph
// input: the copy the graph takes at each execute belongs to the tensor and
// goes with it (the sanitizer build reports a leak otherwise).
TEST_F(RoadTest, ReadWriteContextTensorAsGraphInput) {
  ASSERT_NO_FATAL_FAILURE(openPackageGraph("rw"));

  uint32_t dims[] = {4};
  // A READWRITE tensor made in the context, not the graph, is given straight to the node as its
  // input.
  Ume_Tensor_t input = floatTensor("shared", UME_TENSOR_TYPE_APP_READWRITE, dims, 1);
  ASSERT_EQ(api.tensorCreateContextTensor(context, &input), UME_SUCCESS);
  Ume_Tensor_t output = floatTensor("out", UME_TENSOR_TYPE_APP_READ, dims, 1);
  ASSERT_EQ(api.tensorCreateGraphTensor(graph, &output), UME_SUCCESS);
  Ume_OpConfig_t addOne{};
  addOne.version = UME_OPCONFIG_VERSION_1;
  addOne.v1 = {"add", "test.pkg", "AddOne", 0, nullptr, 1, &input, 1, &output};
  ASSERT_EQ(api.graphAddNode(graph, addOne), UME_SUCCESS);
  // Finalized without a profile (0), and every execute below also passes 0.
  ASSERT_EQ(api.graphFinalize(graph, 0, 0), UME_SUCCESS);

  // The second run uses base 10, so output copied from the first run (2..5) instead of the new
  // input would fail: expected 11..14.
  for (float base : {1.0f, 10.0f}) {
    float in[4] = {base, base + 1, base + 2, base + 3};
    float out[4] = {};
    Ume_Tensor_t inBinding = input;
    inBinding.v1.clientBuf = {in, sizeof in};
    Ume_Tensor_t outBinding = output;
    outBinding.v1.clientBuf = {out, sizeof out};
    ASSERT_EQ(api.graphExecute(graph, &inBinding, 1, &outBinding, 1, 0, 0), UME_SUCCESS);
    for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(out[i], in[i] + 1.0f);
  }
  // Context, graph and tensors are not freed one by one here; backendFree alone must release them,
  // including the per-execute input copy.
  EXPECT_EQ(api.backendFree(backend), UME_SUCCESS);
}

}  // namespace
}  // namespace ume::test
