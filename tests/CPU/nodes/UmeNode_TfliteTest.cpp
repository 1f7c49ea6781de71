// The kernel-interface node base, driven by a probe kernel record that
// counts its calls and owns op data (so LeakSanitizer sees any node that
// never frees it).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "CPU/nodes/NodeCreation.hpp"
#include "CPU/nodes/UmeNode_Tflite.hpp"
#include "CPU/src/CpuTensor.hpp"
#include "CPU/src/NativeMemoryManager.hpp"
#include "CPU/src/OpTypeRegistry.hpp"
#include "CPU/src/support/CoreHarness.hpp"
#include "CPU/src/support/NodeLayerDoubles.hpp"

namespace ume::cpu::test {
namespace {

// Shared by the probe's callbacks, which are captureless lambdas and reach it only through
// probe(); the fail flags make the next prepare or invoke return kTfLiteError until they are
// cleared.
struct ProbeCounts {
  int init = 0, prepare = 0, invoke = 0, free = 0;
  std::vector<std::vector<int>> preparedInputs;  // node->inputs at each prepare
  std::vector<std::vector<int>> preparedOutputs;
  bool failPrepare = false;
  bool failInvoke = false;
};

// A function-local static, so one record lives for the whole run; SetUp and the per-case loop
// reset it by assigning a default-constructed value.
ProbeCounts& probe() {
  static ProbeCounts counts;
  return counts;
}

// The probe's op data: allocated by init, deleted by free.
struct ProbeData {
  float factor = 0.0f;
};

// A null array gives an empty vector, so recording never dereferences a node that has no index
// arrays.
std::vector<int> toVector(const TfLiteIntArray* array) {
  return array == nullptr ? std::vector<int>{} : std::vector<int>(array->data, array->data + array->size);
}

TfLiteRegistration* probeKernel() {
  // Built once by an immediately invoked lambda; fields left unset stay zero from r{}, and every
  // call returns the same pointer.
  static TfLiteRegistration registration = [] {
    TfLiteRegistration r{};
    r.init = [](TfLiteContext*, const char*, size_t) -> void* {
      ++probe().init;
      return new ProbeData{};
    };
    r.free = [](TfLiteContext*, void* data) {
      ++probe().free;
      delete static_cast<ProbeData*>(data);
    };
    r.prepare = [](TfLiteContext*, TfLiteNode* node) {
      ++probe().prepare;
      probe().preparedInputs.push_back(toVector(node->inputs));
      probe().preparedOutputs.push_back(toVector(node->outputs));
      // Needs init's ProbeData in user_data and a float behind builtin_data, which
      // ProbeNode::configure points at its own m_factor; the copy happens before the failure
      // check, so a failed prepare still updates the factor.
      static_cast<ProbeData*>(node->user_data)->factor = *static_cast<float*>(node->builtin_data);
      return probe().failPrepare ? kTfLiteError : kTfLiteOk;
    };
    r.invoke = [](TfLiteContext* context, TfLiteNode* node) {
      ++probe().invoke;
      if (probe().failInvoke) return kTfLiteError;
      // Reads only the first input and output; the element count comes from the output, e.g. 12
      // bytes gives 3 floats, so the input must hold at least as many.
      const TfLiteTensor& in = context->tensors[node->inputs->data[0]];
      TfLiteTensor& out = context->tensors[node->outputs->data[0]];
      const float factor = static_cast<ProbeData*>(node->user_data)->factor;
      for (size_t i = 0; i < out.bytes / sizeof(float); ++i) out.data.f[i] = in.data.f[i] * factor;
      return kTfLiteOk;
    };
    return r;
  }();
  return &registration;
}

// Inputs in op-config order, input 1 optional; "factor" is required and
// lands in the parameter block.
class ProbeNode : public UmeNode_Tflite {
public:
  ProbeNode() {
    setRegistration(probeKernel());
    addRequiredParams({"factor"});
    // Called with the registration already set; the lifecycle test sees init at 1 and prepare at 0
    // right after creation, and the dropped-node test sees init at 1 even when configure fails.
    initKernel();
  }

  Ume_ErrorHandle_t configure() override {
    if (m_opConfig.numOfInputs < 1 || m_opConfig.numOfOutputs != 1) return UME_GRAPH_ERROR_INVALID_ARGUMENT;
    for (uint32_t i = 0; i < m_opConfig.numOfInputs; ++i) {
      // With the ProbeGraph operands in, absent and second, the kernel's input indices come out as
      // 0, -1 and 1: the absent operand takes no slot.
      addKernelInput(getGraphTensor(m_graphHandle, m_opConfig.inputTensors[i].v1.id), i == 1);
    }
    for (uint32_t i = 0; i < m_opConfig.numOfParams; ++i) {
      const Ume_Param_t& param = m_opConfig.params[i];
      if (param.paramType != UME_PARAMTYPE_SCALAR || std::strcmp(param.name, "factor") != 0) {
        return UME_GRAPH_ERROR_INVALID_ARGUMENT;
      }
      // A repeated factor overwrites the earlier value, so the last one wins; markParamSeen
      // satisfies the required-parameter check, and any other name, even one differing only in
      // case, fails the whole configure.
      m_factor = getScalarParam<float>(param.scalarParam.dataType, scalarValueWord(param.scalarParam));
      markParamSeen("factor");
    }
    // The kernel reads the factor through this pointer in prepare, so it must point at storage
    // that lives as long as the node.
    setBuiltinData(&m_factor);
    addKernelOutput(getGraphTensor(m_graphHandle, m_opConfig.outputTensors[0].v1.id), true, false);
    return UME_SUCCESS;
  }

private:
  float m_factor{};  // the parameter block
};

struct ProbeGraph {
  GraphHarness harness;
  uint32_t in = 0, absent = 0, second = 0, out = 0;
  OpConfigBuilder builder;

  ProbeGraph() {
    // Set before any node is built from this graph.
    harness.graph->m_kernelMemMgr = std::make_shared<NativeMemoryManager>();
    in = harness.appInput("in", 3);
    // A NULL-type tensor in input slot 1, bound as the left-out operand.
    absent = harness.addTensor({"absent", UME_TENSOR_TYPE_NULL, UME_DATATYPE_FLOAT_32, {3}});
    second = harness.appInput("second", 3);
    out = harness.appOutput("out", 3);
    builder.name = "probe";
    builder.type = "Probe";
    builder.inputs = {idRecord(in), idRecord(absent), idRecord(second)};
    builder.outputs = {idRecord(out)};
  }
};

class UmeNodeTfliteTest : public ::testing::Test {
protected:
  // probe() outlives each test, so counters and fail flags are cleared before each one starts.
  void SetUp() override { probe() = {}; }
};

TEST_F(UmeNodeTfliteTest, LifecycleBindsInOrderAndRunsEachKernelStepWhereItBelongs) {
  ProbeGraph g;
  g.builder.params.push_back(floatParam("factor", 2.5f));
  NodeResult created = createNode<ProbeNode>(g.builder.build(), g.harness.graphHandle);
  ASSERT_EQ(created.status, UME_SUCCESS);
  EXPECT_EQ(probe().init, 1);
  EXPECT_EQ(probe().prepare, 0);

  // Each prepare rebuilds the index arrays in binding order; the absent
  // operand is -1.
  ASSERT_EQ(created.value->prepare(), UME_SUCCESS);
  ASSERT_EQ(created.value->prepare(), UME_SUCCESS);
  EXPECT_EQ(probe().prepare, 2);
  // Output index 2 counts on from the two bound inputs.
  const std::vector<std::vector<int>> inputs = {{0, -1, 1}, {0, -1, 1}};
  const std::vector<std::vector<int>> outputs = {{2}, {2}};
  EXPECT_EQ(probe().preparedInputs, inputs);
  EXPECT_EQ(probe().preparedOutputs, outputs);

  float in[3] = {1, -2, 4};
  float second[3] = {};
  float out[3] = {};
  auto inTensor = g.harness.graph->getTensor(g.in);
  auto outTensor = g.harness.graph->getTensor(g.out);
  ASSERT_EQ(inTensor->setDataPointer(in), UME_SUCCESS);
  ASSERT_EQ(g.harness.graph->getTensor(g.second)->setDataPointer(second), UME_SUCCESS);
  ASSERT_EQ(outTensor->setDataPointer(out), UME_SUCCESS);
  // Each execute runs invoke once and overwrites out, so two runs still give 2.5 times the input:
  // {1, -2, 4} becomes {2.5, -5, 10}.
  for (int run = 0; run < 2; ++run) ASSERT_EQ(created.value->execute(), UME_SUCCESS);
  EXPECT_EQ(probe().invoke, 2);
  EXPECT_EQ(std::vector<float>(out, out + 3), (std::vector<float>{2.5f, -5.0f, 10.0f}));

  EXPECT_EQ(created.value->release(), UME_SUCCESS);
  EXPECT_EQ(probe().free, 1);
  created.value.reset();
  EXPECT_EQ(probe().free, 1);  // the destructor does not free twice
}

TEST_F(UmeNodeTfliteTest, KernelFailuresAre6000AndLeaveTheNodeUsable) {
  ProbeGraph g;
  g.builder.params.push_back(floatParam("factor", 1.0f));
  NodeResult created = createNode<ProbeNode>(g.builder.build(), g.harness.graphHandle);
  ASSERT_EQ(created.status, UME_SUCCESS);
  float in[3] = {}, second[3] = {}, out[3] = {};
  g.harness.graph->getTensor(g.in)->setDataPointer(in);
  g.harness.graph->getTensor(g.second)->setDataPointer(second);
  g.harness.graph->getTensor(g.out)->setDataPointer(out);

  probe().failPrepare = true;
  // A kernel's kTfLiteError reaches the caller as UME_GRAPH_ERROR_INVALID_ARGUMENT, for prepare
  // and execute alike.
  EXPECT_EQ(created.value->prepare(), UME_GRAPH_ERROR_INVALID_ARGUMENT);
  probe().failPrepare = false;
  ASSERT_EQ(created.value->prepare(), UME_SUCCESS);
  probe().failInvoke = true;
  EXPECT_EQ(created.value->execute(), UME_GRAPH_ERROR_INVALID_ARGUMENT);
  probe().failInvoke = false;
  EXPECT_EQ(created.value->execute(), UME_SUCCESS);
  // Both invokes count, the failing one included.
  EXPECT_EQ(probe().invoke, 2);
}

// A node dropped at creation never gets release: its destructor frees the
// kernel's op data (LeakSanitizer would report the ProbeData otherwise).
TEST_F(UmeNodeTfliteTest, NodesDroppedAtCreationFreeTheirKernelData) {
  struct Case {
    const char* label;
    std::vector<Ume_Param_t> params;
    Ume_ErrorHandle_t status;
  } cases[] = {
      {"required parameter missing", {}, UME_GRAPH_ERROR_INVALID_ARGUMENT},
      {"unknown parameter", {floatParam("factor", 1.0f), floatParam("Factor", 1.0f)}, UME_GRAPH_ERROR_INVALID_ARGUMENT},
      {"given twice is fine", {floatParam("factor", 1.0f), floatParam("factor", 3.0f)}, UME_SUCCESS},
  };
  // probe() is reset per case, since SetUp runs only once for the whole loop; whether creation
  // succeeds or fails, init and free each run exactly once.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    probe() = {};
    ProbeGraph g;
    g.builder.params = c.params;
    NodeResult created = createNode<ProbeNode>(g.builder.build(), g.harness.graphHandle);
    EXPECT_EQ(created.status, c.status);
    created.value.reset();
    EXPECT_EQ(probe().init, 1);
    EXPECT_EQ(probe().free, 1);
  }
}

// A kernel switched after init: the first record's op data goes back
// through that record's own free before the second record's init runs.
struct OtherData {
  double value = 0.0;
};

// Not touched by SetUp, so the switching test resets it itself.
int& otherFrees() {
  static int count = 0;
  return count;
}

TfLiteRegistration* otherKernel() {
  static TfLiteRegistration registration = [] {
    // Only init and free are set; prepare and invoke stay null, so a node on this record is only
    // created and released here.
    TfLiteRegistration r{};
    r.init = [](TfLiteContext*, const char*, size_t) -> void* { return new OtherData{}; };
    r.free = [](TfLiteContext*, void* data) {
      ++otherFrees();
      delete static_cast<OtherData*>(data);
    };
    return r;
  }();
  return &registration;
}

class SwitchingNode : public UmeNode_Tflite {
public:
  // No required parameters, so the empty parameter list of the switching test passes.
  SwitchingNode() {
    setRegistration(probeKernel());
    initKernel();
  }
  Ume_ErrorHandle_t configure() override {
    switchKernel(otherKernel());
    return UME_SUCCESS;
  }
};

TEST_F(UmeNodeTfliteTest, SwitchingTheKernelFreesTheFirstRecordsOpDataWithItsOwnFree) {
  otherFrees() = 0;
  ProbeGraph g;
  NodeResult created = createNode<SwitchingNode>(g.builder.build(), g.harness.graphHandle);
  ASSERT_EQ(created.status, UME_SUCCESS);
  EXPECT_EQ(probe().init, 1);
  EXPECT_EQ(probe().free, 1);  // released at the switch, not leaked
  // user_data is non-null after the switch even though the probe's op data was already freed.
  EXPECT_NE(static_cast<SwitchingNode&>(*created.value).getAdapter()->getNode()->user_data, nullptr);
  EXPECT_EQ(created.value->release(), UME_SUCCESS);
  // Release goes through the current record's free only; the probe's free count stays at 1.
  EXPECT_EQ(otherFrees(), 1);
  EXPECT_EQ(probe().free, 1);
}

}  // namespace
}  // namespace ume::cpu::test
