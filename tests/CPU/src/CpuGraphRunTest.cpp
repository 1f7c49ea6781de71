// Finalize's plan of NATIVE memory and execute's hand-out of it, on graphs
// whose NATIVE tensors' lifetimes interleave: the pool never costs more
// than a block per NATIVE tensor, execute takes every block from it (none
// made on demand, so the run with fixed blocks is built), and the outputs
// are those of plain loops over the same graph.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "CPU/src/CpuGraph.hpp"
#include "CPU/src/NativeMemoryManager.hpp"
#include "CPU/src/UmeCpuGraphConfig.h"
#include "CPU/src/support/CoreHarness.hpp"
#include "CPU/src/support/TestNodes.hpp"
#include "api/UmeLog.h"

namespace ume::cpu::test {
namespace {

// A graph described apart from the backend: tensors by index, nodes in run
// order. Tensor 0 is the graph's input, the last tensor its output.
struct Dag {
  enum Kind { kInput, kNative, kOutput };
  struct Tensor {
    uint32_t elements;
    Kind kind;
  };
  struct Node {
    const char* type;
    std::vector<size_t> inputs, outputs;
  };
  std::vector<Tensor> tensors;
  std::vector<Node> nodes;

  size_t tensor(uint32_t elements, Kind kind = kNative) {
    tensors.push_back({elements, kind});
    return tensors.size() - 1;
  }
  size_t mix(const std::vector<size_t>& in, uint32_t elements) {
    const size_t out = tensor(elements);
    nodes.push_back({kMixType, in, {out}});
    return out;
  }
  // The output tensor read from `in`.
  void finish(const std::vector<size_t>& in, uint32_t elements) {
    const size_t out = tensor(elements, kOutput);
    nodes.push_back({kMixType, in, {out}});
  }
  uint64_t nativeBytes() const {
    uint64_t bytes = 0;
    for (const Tensor& t : tensors) bytes += t.kind == kNative ? uint64_t{t.elements} * sizeof(uint32_t) : 0;
    return bytes;
  }
  // The most NATIVE bytes live at once: a node's outputs are live with its
  // inputs, and a tensor no node reads stays live to the end.
  uint64_t peakLiveBytes() const {
    std::vector<size_t> readsLeft(tensors.size(), 0);
    for (const Node& node : nodes) {
      for (size_t in : node.inputs) ++readsLeft[in];
    }
    uint64_t live = 0, peak = 0;
    for (const Node& node : nodes) {
      for (size_t out : node.outputs) live += tensors[out].kind == kNative ? tensors[out].elements * 4u : 0;
      peak = std::max(peak, live);
      for (size_t in : node.inputs) {
        if (--readsLeft[in] == 0 && tensors[in].kind == kNative) live -= tensors[in].elements * 4u;
      }
    }
    return peak;
  }
  // Every tensor's words after a run from `input`, by plain loops.
  std::vector<std::vector<uint32_t>> reference(const std::vector<uint32_t>& input) const {
    std::vector<std::vector<uint32_t>> values(tensors.size());
    values[0] = input;
    for (const Node& node : nodes) {
      if (std::string(node.type) == kPlainCopyType) {
        values[node.outputs[0]] = values[node.inputs[0]];
        continue;
      }
      std::vector<uint32_t> words(node.inputs.size());
      for (size_t j = 0; j < node.outputs.size(); ++j) {
        std::vector<uint32_t>& out = values[node.outputs[j]];
        out.assign(tensors[node.outputs[j]].elements, 0);
        for (size_t i = 0; i < out.size(); ++i) {
          for (size_t k = 0; k < node.inputs.size(); ++k) {
            const std::vector<uint32_t>& in = values[node.inputs[k]];
            words[k] = in[i % in.size()];
          }
          out[i] = mixElement(static_cast<uint32_t>(j), words.data(), words.size());
        }
      }
    }
    return values;
  }
};

// Small tensors that stay live to the end beside a large one that lives
// for two nodes at a time.
Dag smallTensorsStayLiveBesideOneLarge() {
  constexpr uint32_t kSmall = 16, kLarge = 16384;
  Dag dag;
  size_t previous = dag.tensor(kSmall, Dag::kInput);
  std::vector<size_t> smalls;
  for (int round = 0; round < 12; ++round) {
    const size_t large = dag.mix({previous}, kLarge);
    previous = dag.mix({large}, kSmall);
    smalls.push_back(previous);
  }
  dag.finish(smalls, kSmall);
  return dag;
}

// One tensor split into parts of different sizes, each worked on, then
// joined again; twice.
Dag splitThenConcat() {
  Dag dag;
  size_t whole = dag.mix({dag.tensor(64, Dag::kInput)}, 2048);
  for (int pass = 0; pass < 2; ++pass) {
    std::vector<size_t> parts;
    for (uint32_t elements : {64u, 2048u, 256u, 1024u}) parts.push_back(dag.tensor(elements));
    dag.nodes.push_back({kMixType, {whole}, parts});
    std::vector<size_t> worked;
    for (size_t part : parts) worked.push_back(dag.mix({part}, dag.tensors[part].elements * 2));
    whole = dag.mix(worked, 4096 >> pass);
  }
  dag.finish({whole}, 64);
  return dag;
}

// Every node writes a second output that no node reads.
Dag unreadOutputs() {
  Dag dag;
  size_t previous = dag.tensor(32, Dag::kInput);
  const uint32_t sizes[] = {256, 4096, 64, 1024, 512, 2048, 128, 8192};
  for (uint32_t elements : sizes) {
    const size_t next = dag.tensor(elements);
    dag.nodes.push_back({kMixType, {previous}, {next, dag.tensor(elements / 2 + 16)}});
    previous = next;
  }
  dag.finish({previous}, 32);
  return dag;
}

// Large tensors read again only at the end, between small steps; some
// steps plain copies.
Dag readFarLater() {
  Dag dag;
  size_t previous = dag.tensor(64, Dag::kInput);
  std::vector<size_t> skips;
  for (int block = 0; block < 5; ++block) {
    previous = dag.mix({previous}, 4096 >> block);
    skips.push_back(previous);
    for (int step = 0; step < 3; ++step) {
      const size_t copy = dag.tensor(dag.tensors[previous].elements);
      dag.nodes.push_back({kPlainCopyType, {previous}, {copy}});
      previous = dag.mix({copy}, 256);
    }
  }
  for (size_t skip : skips) previous = dag.mix({previous, skip}, 256);
  dag.finish({previous}, 64);
  return dag;
}

// 150 nodes joining one to six tensors, mostly recent ones, some far back,
// into one to three of random sizes; a few plain copies; about one tensor
// in ten is never read, the rest not read otherwise are joined at the end.
Dag randomDag(uint32_t seed) {
  std::mt19937 random(seed);
  const auto below = [&random](size_t n) { return static_cast<size_t>(random() % n); };
  Dag dag;
  dag.tensor(64, Dag::kInput);
  std::vector<size_t> readable = {0};
  std::vector<bool> read(1, false);
  for (int n = 0; n < 150; ++n) {
    Dag::Node node{kMixType, {}, {}};
    if (below(10) == 0) {
      const size_t in = readable[readable.size() - 1 - below(std::min<size_t>(4, readable.size()))];
      node = {kPlainCopyType, {in}, {dag.tensor(dag.tensors[in].elements)}};
    } else {
      const size_t inputs = below(8) == 0 ? 4 + below(3) : 1 + below(2);
      for (size_t k = 0; k < inputs; ++k) {
        const bool far = below(10) < 3;
        node.inputs.push_back(far ? readable[below(readable.size())]
                                  : readable[readable.size() - 1 - below(std::min<size_t>(4, readable.size()))]);
      }
      const size_t outputs = below(8) == 0 ? 3 : 1 + below(2);
      // 16 to 2048 elements, spread evenly over the powers of two.
      for (size_t j = 0; j < outputs; ++j) {
        node.outputs.push_back(dag.tensor(static_cast<uint32_t>(16u << below(8)) + 4 * below(4)));
      }
    }
    for (size_t in : node.inputs) read[in] = true;
    read.resize(dag.tensors.size(), false);
    for (size_t out : node.outputs) {
      if (below(10) == 0) {
        read[out] = true;  // never read: left out of the join too
      } else {
        readable.push_back(out);
      }
    }
    dag.nodes.push_back(node);
  }
  std::vector<size_t> last;
  for (size_t t = 1; t < dag.tensors.size(); ++t) {
    if (!read[t]) last.push_back(t);
  }
  dag.finish(last, 64);
  return dag;
}

// What the node callback saw: the blocks made on demand live after each
// node, and how many nodes ran.
struct Watch {
  CpuGraph* graph = nullptr;
  size_t onDemandSeen = 0;
  size_t calls = 0;
};

Ume_ErrorHandle_t watchNode(const Ume_OpConfig_t* /*config*/, void* userData) {
  auto* watch = static_cast<Watch*>(userData);
  ++watch->calls;
  // A node's outputs hold their blocks when it calls back: one made on
  // demand is still listed.
  watch->onDemandSeen += watch->graph->m_tensorMemMgr->onDemandBlockCount();
  return UME_SUCCESS;
}

enum class Run {
  // The run with fixed blocks, played at finalize through the pool.
  kFixedBlocks,
  // Every node's own execute, taking blocks as it goes; a node callback
  // watches the pool.
  kNodesTakeBlocks,
};

struct PlanCase {
  const char* label;
  Dag (*make)();
  // Whether the pool must be no larger than the peak of live bytes.
  bool atPeak;
};

void expectExactRunsWithinOneBlockPerTensor(const Dag& dag, bool atPeak) {
  for (const Run run : {Run::kFixedBlocks, Run::kNodesTakeBlocks}) {
    SCOPED_TRACE(run == Run::kFixedBlocks ? "fixed blocks" : "nodes take blocks");
    // Below the debug level: lines logged per tensor would turn the run
    // with fixed blocks off.
    GraphHarness h(UME_LOG_LEVEL_INFO);
    Watch watch{h.graph.get()};
    UmeCpuGraph_CustomConfig_t custom{UME_CPU_GRAPH_MODE_NODE_CALLBACK, &watch, watchNode};
    if (run == Run::kNodesTakeBlocks) {
      UmeGraph_Config_t entry{};
      entry.option = UME_GRAPH_CONFIG_OPTION_CUSTOM;
      entry.customConfig = &custom;
      const UmeGraph_Config_t* list[] = {&entry, nullptr};
      ASSERT_EQ(h.graph->setConfig(list), UME_SUCCESS);
    }
    std::vector<uint32_t> ids;
    for (size_t t = 0; t < dag.tensors.size(); ++t) {
      const std::string name = "t" + std::to_string(t);
      const Dag::Tensor& tensor = dag.tensors[t];
      ids.push_back(tensor.kind == Dag::kInput    ? h.appInput(name, tensor.elements)
                    : tensor.kind == Dag::kOutput ? h.appOutput(name, tensor.elements)
                                                  : h.nativeFloat(name, tensor.elements));
      ASSERT_NE(ids.back(), UINT32_MAX);
    }
    for (size_t n = 0; n < dag.nodes.size(); ++n) {
      std::vector<uint32_t> in, out;
      for (size_t t : dag.nodes[n].inputs) in.push_back(ids[t]);
      for (size_t t : dag.nodes[n].outputs) out.push_back(ids[t]);
      ASSERT_EQ(h.addNode("n" + std::to_string(n), dag.nodes[n].type, in, out), UME_SUCCESS);
    }
    ASSERT_EQ(h.finalize(), UME_SUCCESS);

    const uint64_t planned = h.graph->m_tensorMemMgr->plannedBytes();
    EXPECT_LE(planned, dag.nativeBytes());
    if (atPeak) {
      EXPECT_EQ(planned, dag.peakLiveBytes());
    }
    // The run with fixed blocks is built where a node has a plain run and
    // the play at finalize took every block from the pool.
    const bool plain = std::any_of(dag.nodes.begin(), dag.nodes.end(),
                                   [](const Dag::Node& node) { return std::string(node.type) == kPlainCopyType; });
    if (run == Run::kFixedBlocks) {
      EXPECT_EQ(h.graph->hasRunProgram(), plain);
    }

    for (uint32_t base : {1u, 0x9e3779b9u}) {
      SCOPED_TRACE("input base " + std::to_string(base));
      std::vector<uint32_t> input(dag.tensors.front().elements);
      for (size_t i = 0; i < input.size(); ++i) input[i] = base * static_cast<uint32_t>(i + 1);
      std::vector<uint32_t> output(dag.tensors.back().elements, 0);
      const std::vector<Ume_Tensor_t> inputs = {
          idRecord(ids.front(), input.data(), static_cast<uint32_t>(input.size() * sizeof(uint32_t)))};
      const std::vector<Ume_Tensor_t> outputs = {
          idRecord(ids.back(), output.data(), static_cast<uint32_t>(output.size() * sizeof(uint32_t)))};
      ASSERT_EQ(h.execute(inputs, outputs), UME_SUCCESS);
      EXPECT_EQ(output, dag.reference(input).back());
    }
    if (run == Run::kNodesTakeBlocks) {
      EXPECT_EQ(watch.calls, 2 * dag.nodes.size());
      EXPECT_EQ(watch.onDemandSeen, 0u);
    }
  }
}

TEST(CpuGraphRunTest, PlansNoMoreThanABlockPerNativeTensorAndRunsExactly) {
  const PlanCase cases[] = {
      {"small tensors stay live beside one large", smallTensorsStayLiveBesideOneLarge, true},
      {"split then concat", splitThenConcat, false},
      {"outputs no node reads", unreadOutputs, false},
      {"tensors read far later", readFarLater, false},
  };
  for (const PlanCase& c : cases) {
    SCOPED_TRACE(c.label);
    expectExactRunsWithinOneBlockPerTensor(c.make(), c.atPeak);
  }
}

TEST(CpuGraphRunTest, RandomGraphsPlanNoMoreThanABlockPerNativeTensorAndRunExactly) {
  for (uint32_t seed = 1; seed <= 8; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    expectExactRunsWithinOneBlockPerTensor(randomDag(seed), false);
  }
}

}  // namespace
}  // namespace ume::cpu::test
