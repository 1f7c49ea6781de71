// Each XNNPACK node through the API (libUmeCpu.so's interface table: one
// graph of one node, executed repeatedly) against the same XNNPACK operator
// created and run directly on the same shapes, on a 4-thread pool like the
// graph's. The "ratio" counter is API time over direct time. Shapes are
// MobileNet-like layers. One more row runs a graph that mixes XNNPACK nodes
// with a kernel of the backend's own against the sum of its parts.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <pthreadpool.h>
#include <xnnpack.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "api/UmeInterface.h"
#include "bench/support/KernelPeerTiming.hpp"

namespace {

const UME_INTERFACE_VER_TYPE* api() {
  static const UME_INTERFACE_VER_TYPE* table = []() -> const UME_INTERFACE_VER_TYPE* {
    void* library = dlopen(UME_CPU_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return nullptr;
    auto getProviders = reinterpret_cast<UmeInterface_GetProvidersFn_t>(dlsym(library, "UmeInterface_getProviders"));
    const UmeInterface_t** list = nullptr;
    uint32_t count = 0;
    if (getProviders == nullptr || getProviders(&list, &count) != UME_SUCCESS || count == 0) return nullptr;
    return &list[0]->UME_INTERFACE_VER_NAME;
  }();
  return table;
}

size_t count(const std::vector<uint32_t>& dims) {
  size_t n = 1;
  for (uint32_t d : dims) n *= d;
  return n;
}

// One float32 operand of a layer.
struct Operand {
  std::string name;
  Ume_TensorType_t type;
  std::vector<uint32_t> dims;
  std::vector<float> data;
};

struct Param {
  std::string name;
  std::vector<uint32_t> values;  // a uint32 tensor [n], or [2, 2] for four values
};

// One node of a graph: its operation, the names of its operands (in the
// order the operation takes them) and its parameters.
struct GraphNode {
  const char* opType;
  std::vector<std::string> inputs;
  std::vector<std::string> outputs;
  std::vector<Param> params;
};

// A graph built through the API, executed on demand: one node, or several
// wired through NATIVE operands.
class ApiLayer {
public:
  // The one node reads every operand but the APP_READ ones, in order.
  ApiLayer(const char* opType, std::vector<Operand> operands, const std::vector<Param>& params)
      : ApiLayer(std::move(operands), {GraphNode{opType, {}, {}, params}}) {}

  ApiLayer(std::vector<Operand> operands, const std::vector<GraphNode>& nodes) : m_operands(std::move(operands)) {
    const UME_INTERFACE_VER_TYPE& t = *api();
    ok = t.backendCreate(0, nullptr, &m_backend) == UME_SUCCESS &&
         t.contextCreate(m_backend, 0, nullptr, &m_context) == UME_SUCCESS &&
         t.graphCreate(m_context, "bench", nullptr, &m_graph) == UME_SUCCESS;
    size_t paramCount = 0;
    for (const GraphNode& node : nodes) paramCount += node.params.size();
    // Records are referred to by index: no reallocation while nodes are added.
    m_records.reserve(m_operands.size() + paramCount);
    m_paramStore.reserve(paramCount);
    for (Operand& o : m_operands) ok = ok && create(o);
    for (size_t n = 0; n < nodes.size(); ++n) ok = ok && addNode(nodes[n], n);
    ok = ok && t.graphFinalize(m_graph, 0, 0) == UME_SUCCESS;
    for (size_t i = 0; i < m_operands.size(); ++i) {
      Operand& o = m_operands[i];
      if (o.type == UME_TENSOR_TYPE_STATIC || o.type == UME_TENSOR_TYPE_NATIVE) continue;
      Ume_Tensor_t binding = m_records[i];
      binding.v1.clientBuf = {o.data.data(), static_cast<uint32_t>(o.data.size() * 4)};
      (o.type == UME_TENSOR_TYPE_APP_READ ? m_outputBindings : m_inputBindings).push_back(binding);
    }
  }
  ~ApiLayer() {
    if (m_backend != 0) api()->backendFree(m_backend);
  }

  bool execute() {
    return api()->graphExecute(m_graph, m_inputBindings.data(), static_cast<uint32_t>(m_inputBindings.size()),
                               m_outputBindings.data(), static_cast<uint32_t>(m_outputBindings.size()), 0,
                               0) == UME_SUCCESS;
  }

  bool ok = false;

private:
  size_t indexOf(const std::string& name) const {
    for (size_t i = 0; i < m_operands.size(); ++i) {
      if (m_operands[i].name == name) return i;
    }
    return m_operands.size();
  }

  bool addNode(const GraphNode& node, size_t index) {
    std::vector<Ume_Param_t> paramRecords;
    for (const Param& p : node.params) {
      std::vector<uint32_t> dims = p.values.size() == 4 ? std::vector<uint32_t>{2, 2}
                                                        : std::vector<uint32_t>{static_cast<uint32_t>(p.values.size())};
      m_paramStore.push_back({p.name + "_" + std::to_string(index), UME_TENSOR_TYPE_STATIC, dims, {}});
      Operand& stored = m_paramStore.back();
      stored.data.resize(p.values.size());
      std::memcpy(stored.data.data(), p.values.data(), p.values.size() * 4);
      if (!create(stored, UME_DATATYPE_UINT_32)) return false;
      Ume_Param_t param{};
      param.paramType = UME_PARAMTYPE_TENSOR;
      param.name = p.name.c_str();
      param.tensorParam = m_records.back();
      paramRecords.push_back(param);
    }
    std::vector<Ume_Tensor_t> inputs, outputs;
    if (node.inputs.empty() && node.outputs.empty()) {
      for (size_t i = 0; i < m_operands.size(); ++i) {
        (m_operands[i].type == UME_TENSOR_TYPE_APP_READ ? outputs : inputs).push_back(m_records[i]);
      }
    } else {
      for (const std::string& name : node.inputs) {
        if (indexOf(name) == m_operands.size()) return false;
        inputs.push_back(m_records[indexOf(name)]);
      }
      for (const std::string& name : node.outputs) {
        if (indexOf(name) == m_operands.size()) return false;
        outputs.push_back(m_records[indexOf(name)]);
      }
    }
    const std::string nodeName = "layer_" + std::to_string(index);
    Ume_OpConfig_t config{};
    config.version = UME_OPCONFIG_VERSION_1;
    config.v1 = {nodeName.c_str(),    UME_OP_PACKAGE_NAME_BUILTIN,
                 node.opType,         static_cast<uint32_t>(paramRecords.size()),
                 paramRecords.data(), static_cast<uint32_t>(inputs.size()),
                 inputs.data(),       static_cast<uint32_t>(outputs.size()),
                 outputs.data()};
    return api()->graphAddNode(m_graph, config) == UME_SUCCESS;
  }

  bool create(Operand& o, Ume_DataType_t dataType = UME_DATATYPE_FLOAT_32) {
    Ume_Tensor_t r{};
    r.version = UME_TENSOR_VERSION_1;
    r.v1.name = o.name.c_str();
    r.v1.type = o.type;
    r.v1.dataType = dataType;
    r.v1.rank = static_cast<uint32_t>(o.dims.size());
    r.v1.dimensions = o.dims.data();
    r.v1.memType = UME_TENSORMEMTYPE_RAW;
    if (o.type == UME_TENSOR_TYPE_STATIC) r.v1.clientBuf = {o.data.data(), static_cast<uint32_t>(o.data.size() * 4)};
    const bool created = api()->tensorCreateGraphTensor(m_graph, &r) == UME_SUCCESS;
    m_records.push_back(r);
    return created;
  }

  std::vector<Operand> m_operands;
  std::vector<Operand> m_paramStore;
  std::vector<Ume_Tensor_t> m_records;
  std::vector<Ume_Tensor_t> m_inputBindings, m_outputBindings;
  Ume_BackendHandle_t m_backend = 0;
  Ume_ContextHandle_t m_context = 0;
  Ume_GraphHandle_t m_graph = 0;
};

// The direct peer: an operator, its setup with the same pointers, and run.
struct DirectLayer {
  xnn_operator_t op = nullptr;
  std::function<xnn_status(pthreadpool_t)> setup;
  ~DirectLayer() {
    if (op != nullptr) xnn_delete_operator(op);
  }
};

std::vector<float> filled(size_t n, float scale) {
  std::vector<float> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = scale * static_cast<float>(static_cast<int>(i % 17) - 8);
  return v;
}

constexpr float kInf = std::numeric_limits<float>::infinity();

// XNNPACK may read XNN_EXTRA_BYTES past an input's end, so its inputs carry
// them; an application buffer that declares them is also read in place by
// the graph (an exact-size one is copied at every execute).
std::vector<float> withSlack(std::vector<float> v) {
  v.resize(v.size() + XNN_EXTRA_BYTES / sizeof(float));
  return v;
}

using ume::bench::threadSeconds;
using ume::bench::waitForIdleWorkers;

// One side's block times, with the figures this bench adds to them.
struct SideTime : ume::bench::BlockTime {
  double medianBlock() const {
    if (blocks.empty()) return 0;
    std::vector<double> sorted = blocks;
    std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
    return sorted[sorted.size() / 2];
  }
  // The share of blocks at least four times as slow per run as the fastest.
  double stalledShare() const {
    if (blocks.empty()) return 0;
    const auto stalled = std::count_if(blocks.begin(), blocks.end(), [&](double b) { return b >= 4 * fastest; });
    return static_cast<double>(stalled) / static_cast<double>(blocks.size());
  }
};

using ume::bench::timeBlock;

// Both sides run by turns, one call each, the order swapping every pair:
// whatever the machine does to one call it does to its neighbour, so the
// pairs' ratio follows the sides' own difference even while the machine's
// speed drifts. Each side's pool keeps its workers spinning between its
// calls, so this needs a processor for each of them (two 4-thread pools
// and the caller: 7); on fewer, the block ratios above are the figures.
struct PairedTime {
  double api = 0;
  double direct = 0;
  std::vector<double> ratios;
  double medianRatio() const {
    if (ratios.empty()) return 0;
    std::vector<double> sorted = ratios;
    std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
    return sorted[sorted.size() / 2];
  }
};

template <typename Api, typename Direct>
bool timePairs(const Api& apiRun, const Direct& directRun, int pairs, PairedTime& time) {
  using Clock = std::chrono::steady_clock;
  // Warm both pools first: they spin from here on.
  for (int i = 0; i < pairs; ++i) {
    if (!apiRun() || !directRun()) return false;
  }
  for (int i = 0; i < pairs; ++i) {
    const bool apiFirst = i % 2 == 0;
    const auto t0 = Clock::now();
    if (!(apiFirst ? apiRun() : directRun())) return false;
    const auto t1 = Clock::now();
    if (!(apiFirst ? directRun() : apiRun())) return false;
    const auto t2 = Clock::now();
    const double first = std::chrono::duration<double>(t1 - t0).count();
    const double second = std::chrono::duration<double>(t2 - t1).count();
    const double api = apiFirst ? first : second;
    const double direct = apiFirst ? second : first;
    time.api += api;
    time.direct += direct;
    time.ratios.push_back(api / direct);
  }
  return true;
}

// Times both paths and reports per-run microseconds (medians over
// --benchmark_repetitions are the figures to read). Each side runs a block
// of warm runs on its own 4-thread pool once no other thread of the process
// runs (waitForIdleWorkers): the other side's pool has gone to sleep. The side that goes first
// alternates between iterations. "ratio" is API time over direct time over
// all blocks; "ratio_fastest" compares each side's fastest block, the one
// least disturbed by other processes (on a shared machine a 4-thread run
// waits for its slowest worker, so the totals swing with the load);
// "ratio_median" compares each side's median block. "api_stalled" and
// "direct_stalled" are the shares of each side's blocks that ran at least
// four times as slow as its fastest: a pthreadpool run waits for all four of
// its threads, and when one of them shares a core with another busy thread
// (another process's, or a spinning worker of the other pool) the run waits
// for the scheduler's time slice, milliseconds. Such stalls hit either side;
// these two counters show whether a total-time ratio is carried by them.
// "ratio_paired" and "ratio_paired_median" come from calls run by turns
// (timePairs): API time over direct time over all pairs, and the median
// pair's ratio, which one stalled call does not move.
// "copy_us" times a plain copy of `inputBytes`: what an application buffer
// without the input slack costs, as the graph then copies it. Layers whose
// operator runs on the calling thread (`onCaller`: one row, one output
// pixel) also get "ratio_thread": the calling thread's processor time of
// both sides, which the other processes on the machine do not inflate.
//
// The direct side sets its operator up once: its buffers never move, which
// is how an application drives XNNPACK, and the node likewise sets up again
// only when its buffers changed.
void compare(benchmark::State& state, ApiLayer& layer, DirectLayer& direct, size_t inputBytes, bool onCaller = false) {
  static pthreadpool_t pool = pthreadpool_create(4);
  if (!layer.ok || direct.op == nullptr) {
    state.SkipWithError("layer could not be built");
    return;
  }
  auto apiRun = [&] { return layer.execute(); };
  auto directRun = [&] { return xnn_run_operator(direct.op, pool) == xnn_status_success; };
  if (direct.setup(pool) != xnn_status_success) {
    state.SkipWithError("direct setup failed");
    return;
  }
  SideTime apiTime, directTime, copyTime;
  PairedTime pairs;
  std::vector<char> from(inputBytes, 1), to(inputBytes);
  auto copyRun = [&] {
    std::memcpy(to.data(), from.data(), inputBytes);
    benchmark::DoNotOptimize(to.data());
    return true;
  };
  int runs = 1;
  auto copyAndPairs = [&] {
    (void)timeBlock(copyRun, runs, copyTime);
    waitForIdleWorkers();
    if (timePairs(apiRun, directRun, runs, pairs)) return true;
    state.SkipWithError("a paired run failed");
    return false;
  };
  if (!ume::bench::timeInTurns(state, apiRun, directRun, apiTime, directTime, runs, copyAndPairs)) return;
  const double total = static_cast<double>(state.iterations()) * runs;
  state.counters["api_us"] = apiTime.seconds / total * 1e6;
  state.counters["direct_us"] = directTime.seconds / total * 1e6;
  state.counters["copy_us"] = copyTime.seconds / total * 1e6;
  state.counters["ratio"] = apiTime.seconds / directTime.seconds;
  state.counters["api_fastest_us"] = apiTime.fastest * 1e6;
  state.counters["direct_fastest_us"] = directTime.fastest * 1e6;
  state.counters["ratio_fastest"] = apiTime.fastest / directTime.fastest;
  state.counters["ratio_median"] = apiTime.medianBlock() / directTime.medianBlock();
  state.counters["api_stalled"] = apiTime.stalledShare();
  state.counters["direct_stalled"] = directTime.stalledShare();
  state.counters["ratio_paired"] = pairs.api / pairs.direct;
  state.counters["ratio_paired_median"] = pairs.medianRatio();
  if (onCaller) {
    state.counters["api_thread_us"] = apiTime.threadSeconds / total * 1e6;
    state.counters["direct_thread_us"] = directTime.threadSeconds / total * 1e6;
    state.counters["ratio_thread"] = apiTime.threadSeconds / directTime.threadSeconds;
  }
}

// Conv2d or DepthWiseConv2d [1, H, W, C] with KxK weights, stride s, pad p.
void convLayer(benchmark::State& state, bool depthwise, uint32_t h, uint32_t c, uint32_t o, uint32_t k, uint32_t s) {
  xnn_initialize(nullptr);
  const uint32_t p = k / 2;
  const uint32_t oh = (h + 2 * p - k) / s + 1;
  const uint32_t groups = depthwise ? c : 1;
  const uint32_t i = depthwise ? 1 : c;
  std::vector<float> weights = filled(size_t{k} * k * i * o, 0.01f);  // [K, K, I, O]
  std::vector<float> bias = filled(o, 0.1f);
  std::vector<float> input = withSlack(filled(size_t{h} * h * c, 0.05f));
  std::vector<float> output(size_t{oh} * oh * o);
  ApiLayer layer(depthwise ? "DepthWiseConv2d" : "Conv2d",
                 {{"in", UME_TENSOR_TYPE_APP_WRITE, {1, h, h, c}, input},
                  {"w", UME_TENSOR_TYPE_STATIC, {k, k, i, o}, weights},
                  {"b", UME_TENSOR_TYPE_STATIC, {o}, bias},
                  {"out", UME_TENSOR_TYPE_APP_READ, {1, oh, oh, o}, output}},
                 {{"stride", {s, s}}, {"pad_amount", {p, p, p, p}}, {"dilation", {1, 1}}});
  std::vector<float> packed(weights.size());  // [O, K, K, I]
  for (size_t m = 0; m < weights.size() / o; ++m)
    for (uint32_t l = 0; l < o; ++l) packed[l * (weights.size() / o) + m] = weights[m * o + l];
  DirectLayer direct;
  xnn_create_convolution2d_nhwc_f32(p, p, p, p, k, k, s, s, 1, 1, groups, i, o / groups, groups * i, o, packed.data(),
                                    bias.data(), -kInf, kInf, 0, &direct.op);
  std::vector<float> directOut(output.size());
  direct.setup = [&](pthreadpool_t pool) {
    return xnn_setup_convolution2d_nhwc_f32(direct.op, 1, h, h, input.data(), directOut.data(), pool);
  };
  compare(state, layer, direct, (input.size() - XNN_EXTRA_BYTES / 4) * 4);
}

void BM_Conv1x1_56x56x64to128(benchmark::State& state) { convLayer(state, false, 56, 64, 128, 1, 1); }
void BM_Conv3x3s2_112x112x32to64(benchmark::State& state) { convLayer(state, false, 112, 32, 64, 3, 2); }
void BM_Depthwise3x3_56x56x128(benchmark::State& state) { convLayer(state, true, 56, 128, 128, 3, 1); }
void BM_Depthwise3x3s2_112x112x64(benchmark::State& state) { convLayer(state, true, 112, 64, 64, 3, 2); }

void BM_FullyConnected_1024to1000(benchmark::State& state) {
  xnn_initialize(nullptr);
  std::vector<float> weights = filled(1000 * 1024, 0.001f), bias = filled(1000, 0.1f);
  std::vector<float> input = withSlack(filled(1024, 0.05f)), output(1000), directOut(1000);
  ApiLayer layer("FullyConnected",
                 {{"in", UME_TENSOR_TYPE_APP_WRITE, {1, 1024}, input},
                  {"w", UME_TENSOR_TYPE_STATIC, {1000, 1024}, weights},
                  {"b", UME_TENSOR_TYPE_STATIC, {1000}, bias},
                  {"out", UME_TENSOR_TYPE_APP_READ, {1, 1000}, output}},
                 {});
  DirectLayer direct;
  xnn_create_fully_connected_nc_f32(1024, 1000, 1024, 1000, weights.data(), bias.data(), -kInf, kInf, 0, &direct.op);
  direct.setup = [&](pthreadpool_t pool) {
    return xnn_setup_fully_connected_nc_f32(direct.op, 1, input.data(), directOut.data(), pool);
  };
  compare(state, layer, direct, (input.size() - XNN_EXTRA_BYTES / 4) * 4);
}

void BM_AvgPool7x7_7x7x1024(benchmark::State& state) {
  xnn_initialize(nullptr);
  std::vector<float> input = withSlack(filled(7 * 7 * 1024, 0.05f)), output(1024), directOut(1024);
  ApiLayer layer("PoolAvg2d",
                 {{"in", UME_TENSOR_TYPE_APP_WRITE, {1, 7, 7, 1024}, input},
                  {"out", UME_TENSOR_TYPE_APP_READ, {1, 1, 1, 1024}, output}},
                 {{"filter_size", {7, 7}}, {"stride", {7, 7}}, {"pad_amount", {0, 0, 0, 0}}});
  DirectLayer direct;
  xnn_create_average_pooling2d_nhwc_f32(0, 0, 0, 0, 7, 7, 7, 7, 1024, 1024, 1024, -kInf, kInf, 0, &direct.op);
  direct.setup = [&](pthreadpool_t pool) {
    return xnn_setup_average_pooling2d_nhwc_f32(direct.op, 1, 7, 7, input.data(), directOut.data(), pool);
  };
  compare(state, layer, direct, (input.size() - XNN_EXTRA_BYTES / 4) * 4, true);
}

void BM_MaxPool3x3s2_56x56x64(benchmark::State& state) {
  xnn_initialize(nullptr);
  std::vector<float> input = withSlack(filled(56 * 56 * 64, 0.05f)), output(28 * 28 * 64), directOut(output.size());
  ApiLayer layer("PoolMax2d",
                 {{"in", UME_TENSOR_TYPE_APP_WRITE, {1, 56, 56, 64}, input},
                  {"out", UME_TENSOR_TYPE_APP_READ, {1, 28, 28, 64}, output}},
                 {{"filter_size", {3, 3}}, {"stride", {2, 2}}, {"pad_amount", {0, 1, 0, 1}}});
  DirectLayer direct;
  xnn_create_max_pooling2d_nhwc_f32(0, 1, 1, 0, 3, 3, 2, 2, 1, 1, 64, 64, 64, -kInf, kInf, 0, &direct.op);
  direct.setup = [&](pthreadpool_t pool) {
    return xnn_setup_max_pooling2d_nhwc_f32(direct.op, 1, 56, 56, input.data(), directOut.data(), pool);
  };
  compare(state, layer, direct, (input.size() - XNN_EXTRA_BYTES / 4) * 4);
}

// "Relu" and "Relu6" over [1, 56, 56, 128].
void clampLayer(benchmark::State& state, const char* opType, float upper) {
  xnn_initialize(nullptr);
  const std::vector<uint32_t> dims = {1, 56, 56, 128};
  std::vector<float> input = withSlack(filled(count(dims), 0.5f)), output(count(dims)), directOut(count(dims));
  ApiLayer layer(opType,
                 {{"in", UME_TENSOR_TYPE_APP_WRITE, dims, input}, {"out", UME_TENSOR_TYPE_APP_READ, dims, output}}, {});
  DirectLayer direct;
  xnn_create_clamp_nc_f32(128, 128, 128, 0.0f, upper, 0, &direct.op);
  direct.setup = [&](pthreadpool_t pool) {
    return xnn_setup_clamp_nc_f32(direct.op, 56 * 56, input.data(), directOut.data(), pool);
  };
  compare(state, layer, direct, (input.size() - XNN_EXTRA_BYTES / 4) * 4);
}

void BM_Relu_56x56x128(benchmark::State& state) { clampLayer(state, "Relu", std::numeric_limits<float>::max()); }
void BM_Relu6_56x56x128(benchmark::State& state) { clampLayer(state, "Relu6", 6.0f); }

void BM_Softmax_1000(benchmark::State& state) {
  xnn_initialize(nullptr);
  std::vector<float> input = withSlack(filled(1000, 0.05f)), output(1000), directOut(1000);
  ApiLayer layer(
      "Softmax",
      {{"in", UME_TENSOR_TYPE_APP_WRITE, {1, 1000}, input}, {"out", UME_TENSOR_TYPE_APP_READ, {1, 1000}, output}}, {});
  DirectLayer direct;
  xnn_create_softmax_nc_f32(1000, 1000, 1000, 0, &direct.op);
  direct.setup = [&](pthreadpool_t pool) {
    return xnn_setup_softmax_nc_f32(direct.op, 1, input.data(), directOut.data(), pool);
  };
  compare(state, layer, direct, (input.size() - XNN_EXTRA_BYTES / 4) * 4, true);
}

void BM_Add_28x28x256(benchmark::State& state) {
  xnn_initialize(nullptr);
  const std::vector<uint32_t> dims = {1, 28, 28, 256};
  std::vector<float> a = withSlack(filled(count(dims), 0.5f)), b = withSlack(filled(count(dims), 0.25f));
  std::vector<float> output(count(dims)), directOut(count(dims));
  ApiLayer layer("ElementWiseAdd",
                 {{"a", UME_TENSOR_TYPE_APP_WRITE, dims, a},
                  {"b", UME_TENSOR_TYPE_APP_WRITE, dims, b},
                  {"out", UME_TENSOR_TYPE_APP_READ, dims, output}},
                 {});
  DirectLayer direct;
  xnn_create_add_nd_f32(-kInf, kInf, 0, &direct.op);
  const size_t shape[4] = {1, 28, 28, 256};
  direct.setup = [&](pthreadpool_t pool) {
    return xnn_setup_add_nd_f32(direct.op, 4, shape, 4, shape, a.data(), b.data(), directOut.data(), pool);
  };
  compare(state, layer, direct, (a.size() + b.size() - XNN_EXTRA_BYTES / 2) * 4);
}

}  // namespace

// A graph that mixes XNNPACK nodes and a kernel of the backend's own: a
// 1x1 convolution (XNNPACK, on the graph's pool), GELU (the backend's
// kernel, on its cluster workers) and a 1x1 convolution back (XNNPACK).
// Beside it, the same three layers as three one-node graphs run one after
// the other: the sum of the parts. "ratio" (mixed over parts, all blocks),
// "ratio_fastest" and "ratio_paired_median" near 1 say the mix costs
// nothing of its own: no second pool fighting the first for the cores.
void BM_MixedGraph_Conv1x1_Gelu_Conv1x1_56x56x64(benchmark::State& state) {
  const uint32_t h = 56, c = 64, wide = 128;
  const std::vector<uint32_t> inDims = {1, h, h, c}, wideDims = {1, h, h, wide};
  std::vector<float> input = withSlack(filled(count(inDims), 0.05f)), output(count(inDims));
  std::vector<float> up = filled(size_t{c} * wide, 0.01f), upBias = filled(wide, 0.1f);
  std::vector<float> down = filled(size_t{wide} * c, 0.01f), downBias = filled(c, 0.1f);
  const std::vector<Param> conv = {{"stride", {1, 1}}, {"pad_amount", {0, 0, 0, 0}}, {"dilation", {1, 1}}};
  ApiLayer mixed({{"in", UME_TENSOR_TYPE_APP_WRITE, inDims, input},
                  {"up_w", UME_TENSOR_TYPE_STATIC, {1, 1, c, wide}, up},
                  {"up_b", UME_TENSOR_TYPE_STATIC, {wide}, upBias},
                  {"wide", UME_TENSOR_TYPE_NATIVE, wideDims, {}},
                  {"gelu", UME_TENSOR_TYPE_NATIVE, wideDims, {}},
                  {"down_w", UME_TENSOR_TYPE_STATIC, {1, 1, wide, c}, down},
                  {"down_b", UME_TENSOR_TYPE_STATIC, {c}, downBias},
                  {"out", UME_TENSOR_TYPE_APP_READ, inDims, output}},
                 {{"Conv2d", {"in", "up_w", "up_b"}, {"wide"}, conv},
                  {"Gelu", {"wide"}, {"gelu"}, {}},
                  {"Conv2d", {"gelu", "down_w", "down_b"}, {"out"}, conv}});
  // The parts: each layer's own graph and buffers (the wide activations
  // stay the same size, so each part reads what the mixed graph reads).
  std::vector<float> wideIn = withSlack(filled(count(wideDims), 0.05f)), wideOut(count(wideDims));
  std::vector<float> geluOut(count(wideDims)), partOut(count(inDims));
  ApiLayer first("Conv2d",
                 {{"in", UME_TENSOR_TYPE_APP_WRITE, inDims, input},
                  {"w", UME_TENSOR_TYPE_STATIC, {1, 1, c, wide}, up},
                  {"b", UME_TENSOR_TYPE_STATIC, {wide}, upBias},
                  {"out", UME_TENSOR_TYPE_APP_READ, wideDims, wideOut}},
                 conv);
  ApiLayer middle(
      "Gelu",
      {{"in", UME_TENSOR_TYPE_APP_WRITE, wideDims, wideIn}, {"out", UME_TENSOR_TYPE_APP_READ, wideDims, geluOut}}, {});
  ApiLayer last("Conv2d",
                {{"in", UME_TENSOR_TYPE_APP_WRITE, wideDims, wideIn},
                 {"w", UME_TENSOR_TYPE_STATIC, {1, 1, wide, c}, down},
                 {"b", UME_TENSOR_TYPE_STATIC, {c}, downBias},
                 {"out", UME_TENSOR_TYPE_APP_READ, inDims, partOut}},
                conv);
  if (!mixed.ok || !first.ok || !middle.ok || !last.ok) {
    state.SkipWithError("graphs could not be built");
    return;
  }
  auto mixedRun = [&] { return mixed.execute(); };
  auto partsRun = [&] { return first.execute() && middle.execute() && last.execute(); };
  SideTime mixedTime, partsTime;
  PairedTime pairs;
  int runs = 1;
  auto paired = [&] {
    waitForIdleWorkers();
    if (timePairs(mixedRun, partsRun, runs, pairs)) return true;
    state.SkipWithError("a paired run failed");
    return false;
  };
  if (!ume::bench::timeInTurns(state, mixedRun, partsRun, mixedTime, partsTime, runs, paired)) return;
  const double total = static_cast<double>(state.iterations()) * runs;
  state.counters["mixed_us"] = mixedTime.seconds / total * 1e6;
  state.counters["parts_us"] = partsTime.seconds / total * 1e6;
  state.counters["ratio"] = mixedTime.seconds / partsTime.seconds;
  state.counters["ratio_fastest"] = mixedTime.fastest / partsTime.fastest;
  state.counters["ratio_median"] = mixedTime.medianBlock() / partsTime.medianBlock();
  state.counters["ratio_paired_median"] = pairs.medianRatio();
}

BENCHMARK(BM_Conv1x1_56x56x64to128)->UseRealTime();
BENCHMARK(BM_Conv3x3s2_112x112x32to64)->UseRealTime();
BENCHMARK(BM_Depthwise3x3_56x56x128)->UseRealTime();
BENCHMARK(BM_Depthwise3x3s2_112x112x64)->UseRealTime();
BENCHMARK(BM_FullyConnected_1024to1000)->UseRealTime();
BENCHMARK(BM_AvgPool7x7_7x7x1024)->UseRealTime();
BENCHMARK(BM_MaxPool3x3s2_56x56x64)->UseRealTime();
BENCHMARK(BM_Relu_56x56x128)->UseRealTime();
BENCHMARK(BM_Relu6_56x56x128)->UseRealTime();
BENCHMARK(BM_Softmax_1000)->UseRealTime();
BENCHMARK(BM_Add_28x28x256)->UseRealTime();
BENCHMARK(BM_MixedGraph_Conv1x1_Gelu_Conv1x1_56x56x64)->UseRealTime();
