// A whole CPU flow (backend, context, graph, tensors, eight nodes of a float
// and a uint8 chain, finalize, three executes, frees) run once for every
// allocation it makes, with that allocation failing. Each step must answer
// with a status, the failed step must succeed when retried with memory
// back (a failed finalize leaves its graph unusable, so the graph is built
// again), the outputs must equal those of a run without failures, and
// nothing may stay allocated once everything is freed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "support/AllocationFailure.hpp"
#include "support/OpHarness.hpp"

namespace ume::test {
namespace {

using ::ume::testing::AllocationFailureMode;
using ::ume::testing::allocationWasFailed;
using ::ume::testing::armAllocationFailure;
using ::ume::testing::countAllocations;
using ::ume::testing::disarmAllocationFailure;
using ::ume::testing::liveHeapBytes;

std::vector<float> ramp(size_t count, float start, float step) {
  std::vector<float> values(count);
  for (size_t i = 0; i < count; ++i) values[i] = start + step * static_cast<float>(i % 23) - 0.07f * (i % 5);
  return values;
}

std::vector<uint8_t> bytes(size_t count, unsigned seed) {
  std::vector<uint8_t> values(count);
  for (size_t i = 0; i < count; ++i) values[i] = static_cast<uint8_t>((i * seed + 11) % 256);
  return values;
}

std::vector<ParamSpec> window3x3() {
  return {tensorParamU32("stride", {2}, {1, 1}), tensorParamU32("pad_amount", {2, 2}, {1, 1, 1, 1})};
}

// Conv2d, Relu6, Add, FullyConnected, Softmax in float; Conv2d, Add,
// Softmax in uint8.
GraphCase sweptGraph() {
  GraphCase g;
  const auto native = UME_TENSOR_TYPE_NATIVE;
  const auto stat = UME_TENSOR_TYPE_STATIC;
  g.tensors = {
      tensorF32("x", {1, 4, 4, 2}, ramp(32, -1.0f, 0.1f)),
      tensorF32("w", {3, 3, 2, 4}, ramp(72, -0.5f, 0.05f)).as(stat),
      tensorF32("b", {4}, {0.1f, -0.2f, 0.3f, 0.0f}).as(stat),
      outputF32("conv", {1, 4, 4, 4}).as(native),
      outputF32("relu", {1, 4, 4, 4}).as(native),
      outputF32("sum", {1, 4, 4, 4}).as(native),
      tensorF32("fcw", {5, 64}, ramp(320, -0.3f, 0.03f)).as(stat),
      tensorF32("fcb", {5}, {0.0f, 0.1f, 0.2f, -0.1f, 0.05f}).as(stat),
      outputF32("fc", {1, 5}).as(native),
      outputF32("probs", {1, 5}),
      tensorU8("q", {1, 4, 4, 2}, bytes(32, 37), 0.05f, -128),
      tensorU8("qw", {3, 3, 2, 4}, bytes(72, 53), 0.02f, -128).as(stat),
      outputU8("qconv", {1, 4, 4, 4}, 0.1f, -128).as(native),
      tensorU8("q2", {1, 4, 4, 4}, bytes(64, 71), 0.1f, -100),
      outputU8("qsum", {1, 4, 4, 4}, 0.2f, -128).as(native),
      outputU8("qprobs", {1, 4, 4, 4}, 1.0f / 256.0f, 0),
  };
  g.nodes = {
      {"conv", "Conv2d", window3x3(), {"x", "w", "b"}, {"conv"}},
      {"relu6", "Relu6", {}, {"conv"}, {"relu"}},
      {"add", "ElementWiseAdd", {}, {"relu", "conv"}, {"sum"}},
      {"dense", "FullyConnected", {}, {"sum", "fcw", "fcb"}, {"fc"}},
      {"softmax", "Softmax", {scalarF32("beta", 1.0f)}, {"fc"}, {"probs"}},
      {"qconv", "Conv2d", window3x3(), {"q", "qw"}, {"qconv"}},
      {"qadd", "ElementWiseAdd", {}, {"qconv", "q2"}, {"qsum"}},
      {"qsoftmax", "Softmax", {scalarF32("beta", 1.0f)}, {"qsum"}, {"qprobs"}},
  };
  return g;
}

uint64_t elementCount(const std::vector<uint32_t>& dims) {
  uint64_t count = 1;
  for (uint32_t d : dims) count *= d;
  return count;
}

// The flow as a list of steps over records made beforehand, so that a step
// makes no allocation of the test's own: every counted allocation is the
// backend's.
class SweptFlow {
public:
  static constexpr int kExecutes = 3;

  explicit SweptFlow(const UME_INTERFACE_VER_TYPE& api) : m_api(api), m_case(sweptGraph()) {
    for (const TensorSpec& t : m_case.tensors) addTensor(t);
    for (const NodeSpec& n : m_case.nodes) {
      Node node;
      node.spec = n;
      for (const ParamSpec& p : n.params) {
        if (!p.isTensor) continue;
        TensorSpec spec = p.tensor;
        spec.name = n.name + "/" + p.name;
        addTensor(spec);
      }
      m_nodes.push_back(std::move(node));
    }
    for (Node& node : m_nodes) prepareNode(node);
    for (Tensor& t : m_tensors) {
      if (t.spec.type == UME_TENSOR_TYPE_APP_READ) {
        m_outputIndex.push_back(&t - m_tensors.data());
      } else if (t.spec.type == UME_TENSOR_TYPE_APP_WRITE) {
        m_inputIndex.push_back(&t - m_tensors.data());
      }
    }
    m_inputs.resize(m_inputIndex.size());
    m_outputs.resize(m_outputIndex.size());
    m_results.assign(kExecutes, {});
    for (auto& run : m_results) {
      for (size_t k : m_outputIndex) {
        run.emplace_back(elementCount(m_tensors[k].spec.dims) * elementSize(m_tensors[k].spec.dataType), 0xCD);
      }
    }
    buildSteps();
  }

  struct Step {
    std::string name;
    std::function<Ume_ErrorHandle_t()> run;
  };
  const std::vector<Step>& steps() const { return m_steps; }
  const std::vector<std::vector<std::vector<uint8_t>>>& results() const { return m_results; }

  // Where a run failed and how it answered; plain data, so that recording
  // it allocates nothing.
  struct Failure {
    bool happened = false;
    size_t step = 0;
    Ume_ErrorHandle_t status = UME_SUCCESS;
    Ume_ErrorHandle_t retry = UME_SUCCESS;
    bool allocationFailed = false;
    bool rebuilt = false;  // after a failed finalize, whose retry answered as it should
  };

  // Runs every step with the nth allocation failing (n 0: none fails, the
  // allocations counted). On the first failed step, memory comes back and
  // the step is retried; the rest runs without failures. Returns what
  // failed; *count gets the allocations counted when n is 0.
  Failure run(uint64_t n, AllocationFailureMode mode, uint64_t* count = nullptr) {
    reset();
    Failure failure;
    if (n == 0) {
      countAllocations();
    } else {
      armAllocationFailure(n, mode);
    }
    for (size_t i = 0; i < m_steps.size(); ++i) {
      const Ume_ErrorHandle_t status = m_steps[i].run();
      if (status == UME_SUCCESS) continue;
      const uint64_t counted = disarmAllocationFailure();
      if (count != nullptr) *count = counted;
      if (failure.happened) {
        // A second failure without failing allocations: reported as a retry.
        failure.retry = status;
        return failure;
      }
      failure = {true, i, status, UME_SUCCESS, allocationWasFailed(), false};
      if (isFinalize(i)) {
        // A failed finalize leaves the graph unusable; build another.
        failure.retry = m_steps[i].run();
        if (failure.retry != UME_GRAPH_ERROR_FINALIZE_FAILED && failure.retry != UME_GRAPH_ERROR_GRAPH_NOT_FINALIZED) {
          return failure;
        }
        failure.retry = UME_SUCCESS;
        failure.rebuilt = true;
        m_graphName = "rebuilt";
        i = m_graphCreateStep - 1;
        continue;
      }
      failure.retry = m_steps[i].run();
      if (failure.retry != UME_SUCCESS) return failure;
    }
    const uint64_t counted = disarmAllocationFailure();
    if (count != nullptr) *count = counted;
    return failure;
  }

  // Two graphs in one context, as a run whose finalize failed has: the
  // registries grow their tables once to hold them, and keep them.
  void holdTwoGraphs() {
    Ume_BackendHandle_t backend = 0;
    Ume_ContextHandle_t context = 0;
    Ume_GraphHandle_t graph = 0;
    ASSERT_EQ(m_api.backendCreate(0, nullptr, &backend), UME_SUCCESS);
    ASSERT_EQ(m_api.contextCreate(backend, 0, nullptr, &context), UME_SUCCESS);
    EXPECT_EQ(m_api.graphCreate(context, "one", nullptr, &graph), UME_SUCCESS);
    EXPECT_EQ(m_api.graphCreate(context, "two", nullptr, &graph), UME_SUCCESS);
    EXPECT_EQ(m_api.contextFree(context, 0), UME_SUCCESS);
    EXPECT_EQ(m_api.backendFree(backend), UME_SUCCESS);
  }

  // Frees what a run that stopped early left (nothing after a full run).
  void cleanUp() {
    if (m_context != 0) m_api.contextFree(m_context, 0);
    if (m_backend != 0) m_api.backendFree(m_backend);
    m_context = 0;
    m_backend = 0;
  }

private:
  struct Tensor {
    TensorSpec spec;
    Ume_Tensor_t record{};
  };
  struct Node {
    NodeSpec spec;
    std::vector<size_t> paramTensors;  // index into m_tensors, or npos for a scalar
    std::vector<size_t> inputTensors, outputTensors;
    std::vector<Ume_Param_t> params;
    std::vector<Ume_Tensor_t> inputs, outputs;
    Ume_OpConfig_t config{};
  };

  void addTensor(const TensorSpec& spec) {
    Tensor t;
    t.spec = spec;
    t.spec.data.reserve(1);
    m_tensors.push_back(std::move(t));
  }

  size_t tensorIndex(const std::string& name) const {
    for (size_t i = 0; i < m_tensors.size(); ++i) {
      if (m_tensors[i].spec.name == name) return i;
    }
    ADD_FAILURE() << "no tensor " << name;
    return 0;
  }

  void prepareNode(Node& node) {
    for (const ParamSpec& p : node.spec.params) {
      Ume_Param_t param{};
      param.name = p.name.c_str();
      if (p.isTensor) {
        param.paramType = UME_PARAMTYPE_TENSOR;
        node.paramTensors.push_back(tensorIndex(node.spec.name + "/" + p.name));
      } else {
        param.paramType = UME_PARAMTYPE_SCALAR;
        param.scalarParam = p.scalar;
        node.paramTensors.push_back(std::string::npos);
      }
      node.params.push_back(param);
    }
    for (const std::string& name : node.spec.inputs) node.inputTensors.push_back(tensorIndex(name));
    for (const std::string& name : node.spec.outputs) node.outputTensors.push_back(tensorIndex(name));
    node.inputs.resize(node.inputTensors.size());
    node.outputs.resize(node.outputTensors.size());
    node.config.version = UME_OPCONFIG_VERSION_1;
    node.config.v1 = {node.spec.name.c_str(),
                      node.spec.package.c_str(),
                      node.spec.opType.c_str(),
                      static_cast<uint32_t>(node.params.size()),
                      node.params.empty() ? nullptr : node.params.data(),
                      static_cast<uint32_t>(node.inputs.size()),
                      node.inputs.data(),
                      static_cast<uint32_t>(node.outputs.size()),
                      node.outputs.data()};
  }

  // A fresh record (the backend writes the id into it at creation).
  void resetRecord(Tensor& t) {
    Ume_Tensor_t& r = t.record;
    r = {};
    r.version = UME_TENSOR_VERSION_1;
    r.v1.name = t.spec.name.c_str();
    r.v1.type = t.spec.type;
    r.v1.dataType = t.spec.dataType;
    r.v1.quantizeParams = t.spec.quant;
    r.v1.rank = static_cast<uint32_t>(t.spec.dims.size());
    r.v1.dimensions = t.spec.dims.data();
    r.v1.memType = UME_TENSORMEMTYPE_RAW;
    if (t.spec.type == UME_TENSOR_TYPE_STATIC) {
      r.v1.clientBuf = {t.spec.data.data(), static_cast<uint32_t>(t.spec.data.size())};
    }
  }

  void reset() {
    m_backend = 0;
    m_context = 0;
    m_graph = 0;
    m_graphName = "swept";
    for (Tensor& t : m_tensors) resetRecord(t);
    for (auto& run : m_results) {
      for (auto& bytes : run) std::fill(bytes.begin(), bytes.end(), 0xCD);
    }
  }

  Ume_ErrorHandle_t addNode(Node& node) {
    for (size_t i = 0; i < node.params.size(); ++i) {
      if (node.paramTensors[i] != std::string::npos)
        node.params[i].tensorParam = m_tensors[node.paramTensors[i]].record;
    }
    for (size_t i = 0; i < node.inputs.size(); ++i) node.inputs[i] = m_tensors[node.inputTensors[i]].record;
    for (size_t i = 0; i < node.outputs.size(); ++i) node.outputs[i] = m_tensors[node.outputTensors[i]].record;
    return m_api.graphAddNode(m_graph, node.config);
  }

  Ume_ErrorHandle_t execute(int run) {
    for (size_t i = 0; i < m_inputIndex.size(); ++i) {
      Tensor& t = m_tensors[m_inputIndex[i]];
      m_inputs[i] = t.record;
      m_inputs[i].v1.clientBuf = {t.spec.data.data(), static_cast<uint32_t>(t.spec.data.size())};
    }
    for (size_t k = 0; k < m_outputIndex.size(); ++k) {
      std::vector<uint8_t>& out = m_results[static_cast<size_t>(run)][k];
      std::fill(out.begin(), out.end(), 0xCD);
      m_outputs[k] = m_tensors[m_outputIndex[k]].record;
      m_outputs[k].v1.clientBuf = {out.data(), static_cast<uint32_t>(out.size())};
    }
    return m_api.graphExecute(m_graph, m_inputs.data(), static_cast<uint32_t>(m_inputs.size()), m_outputs.data(),
                              static_cast<uint32_t>(m_outputs.size()), 0, 0);
  }

  bool isFinalize(size_t step) const { return step == m_finalizeStep; }

  void buildSteps() {
    m_steps.push_back({"backendCreate", [this] { return m_api.backendCreate(0, nullptr, &m_backend); }});
    m_steps.push_back({"contextCreate", [this] { return m_api.contextCreate(m_backend, 0, nullptr, &m_context); }});
    m_graphCreateStep = m_steps.size();
    m_steps.push_back({"graphCreate", [this] { return m_api.graphCreate(m_context, m_graphName, nullptr, &m_graph); }});
    for (Tensor& t : m_tensors) {
      m_steps.push_back({"tensorCreateGraphTensor " + t.spec.name, [this, &t] {
                           resetRecord(t);
                           return m_api.tensorCreateGraphTensor(m_graph, &t.record);
                         }});
    }
    for (Node& n : m_nodes) {
      m_steps.push_back({"graphAddNode " + n.spec.name, [this, &n] { return addNode(n); }});
    }
    m_finalizeStep = m_steps.size();
    m_steps.push_back({"graphFinalize", [this] { return m_api.graphFinalize(m_graph, 0, 0); }});
    for (int run = 0; run < kExecutes; ++run) {
      m_steps.push_back({"graphExecute " + std::to_string(run + 1), [this, run] { return execute(run); }});
    }
    m_steps.push_back({"contextFree", [this] {
                         const Ume_ErrorHandle_t status = m_api.contextFree(m_context, 0);
                         if (status == UME_SUCCESS) m_context = 0;
                         return status;
                       }});
    m_steps.push_back({"backendFree", [this] {
                         const Ume_ErrorHandle_t status = m_api.backendFree(m_backend);
                         if (status == UME_SUCCESS) m_backend = 0;
                         return status;
                       }});
  }

  const UME_INTERFACE_VER_TYPE& m_api;
  GraphCase m_case;
  std::vector<Tensor> m_tensors;
  std::vector<Node> m_nodes;
  std::vector<size_t> m_inputIndex, m_outputIndex;
  std::vector<Ume_Tensor_t> m_inputs, m_outputs;
  std::vector<std::vector<std::vector<uint8_t>>> m_results;
  std::vector<Step> m_steps;
  size_t m_graphCreateStep = 0;
  size_t m_finalizeStep = 0;
  const char* m_graphName = "swept";
  Ume_BackendHandle_t m_backend = 0;
  Ume_ContextHandle_t m_context = 0;
  Ume_GraphHandle_t m_graph = 0;
};

// The sweep of one share of the flow's allocations: ctest runs the shares
// side by side.
constexpr uint64_t kShares = 8;

struct Sweep {
  const char* label;
  AllocationFailureMode mode;
  uint64_t every;  // every nth N of the share (1: all of them)
  uint64_t share;
};

class CpuFlowSweep : public ::testing::TestWithParam<Sweep> {};

TEST_P(CpuFlowSweep, EveryStepAnswersAndARetrySucceeds) {
  const Sweep& sweep = GetParam();
  const UME_INTERFACE_VER_TYPE* api = cpuApi();
  ASSERT_NE(api, nullptr);
  SweptFlow flow(*api);

  // Two runs without failures: the first builds what the library keeps for
  // the process (worker pools, caches, registry tables, grown once more for
  // two graphs), the second counts the flow's allocations and gives the
  // reference outputs.
  ASSERT_FALSE(flow.run(0, AllocationFailureMode::kOnce).happened);
  ASSERT_NO_FATAL_FAILURE(flow.holdTwoGraphs());
  uint64_t total = 0;
  const size_t before = liveHeapBytes();
  const SweptFlow::Failure clean = flow.run(0, AllocationFailureMode::kOnce, &total);
  ASSERT_FALSE(clean.happened) << flow.steps()[clean.step].name << " answered " << clean.status;
  ASSERT_EQ(liveHeapBytes(), before);
  ASSERT_GT(total, 0u);
  const auto reference = flow.results();

  const uint64_t first = 1 + total * sweep.share / kShares;
  const uint64_t last = total * (sweep.share + 1) / kShares;
  for (uint64_t n = first; n <= last; n += sweep.every) {
    const size_t live = liveHeapBytes();
    const SweptFlow::Failure f = flow.run(n, sweep.mode);
    const size_t left = liveHeapBytes();
    const std::string where =
        "N " + std::to_string(n) + " of " + std::to_string(total) +
        (f.happened ? ", " + flow.steps()[f.step].name + " answered " + std::to_string(f.status) + ", its retry " +
                          std::to_string(f.retry) + (f.rebuilt ? " (graph rebuilt)" : "")
                    : std::string());
    if (f.happened) {
      EXPECT_TRUE(f.allocationFailed) << where << " without a failed allocation";
      EXPECT_EQ(f.retry, UME_SUCCESS) << where;
    }
    if (f.happened && f.retry != UME_SUCCESS) {
      flow.cleanUp();
      continue;
    }
    EXPECT_TRUE(flow.results() == reference) << where << ": the outputs differ";
    EXPECT_EQ(left, live) << where << " left bytes allocated";
    if (::testing::Test::HasFailure()) {
      flow.cleanUp();
      break;  // the first N that fails tells the story; the rest repeat it
    }
  }
}

std::vector<Sweep> sweeps() {
  std::vector<Sweep> all;
  for (uint64_t share = 0; share < kShares; ++share) all.push_back({"Once", AllocationFailureMode::kOnce, 1, share});
  // From the nth allocation on, every one fails: the failure paths' own
  // allocations fail too. A sample is enough.
  for (uint64_t share = 0; share < kShares; share += 2) {
    all.push_back({"FromThenOn", AllocationFailureMode::kFromThenOn, 7, share});
  }
  return all;
}

INSTANTIATE_TEST_SUITE_P(Shares, CpuFlowSweep, ::testing::ValuesIn(sweeps()),
                         [](const ::testing::TestParamInfo<Sweep>& info) {
                           return std::string(info.param.label) + "_" + std::to_string(info.param.share);
                         });

}  // namespace
}  // namespace ume::test
