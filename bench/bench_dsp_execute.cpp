// The per-execute overhead of the DSP road: one small graph (a + b, Relu,
// float32 [1, 256]) executed through the DSP backend on the simulated
// signal processor, whose skeleton runs it on libUmeCpu.so, against the
// same graph executed on libUmeCpu.so directly, in the same process. The
// counters give both times per execute in microseconds, the overhead
// (their difference) and the ratio.
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <chrono>
#include <string>
#include <vector>

#include "DSP/src/DspInterface.hpp"
#include "DSP/src/DspPlatform.hpp"
#include "Platform/DspSimControl/DspSimControl.h"
#include "api/UmeInterface.h"

namespace {

// Each float32 buffer is kElements × 4 = 1024 bytes.
constexpr uint32_t kElements = 256;

const UME_INTERFACE_VER_TYPE* cpuApi() {
  // The static local runs the loader once; a failure stays cached as nullptr and is never retried.
  static const UME_INTERFACE_VER_TYPE* table = []() -> const UME_INTERFACE_VER_TYPE* {
    // RTLD_NODELETE keeps the library mapped, so the returned table pointer stays valid for the
    // whole process.
    void* library = dlopen(UME_BENCH_LIBRARY_DIR "/libUmeCpu.so", RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (library == nullptr) return nullptr;
    auto getProviders = reinterpret_cast<UmeInterface_GetProvidersFn_t>(dlsym(library, "UmeInterface_getProviders"));
    const UmeInterface_t** list = nullptr;
    uint32_t count = 0;
    // Only the first provider is used, and an empty list counts as failure.
    if (getProviders == nullptr || getProviders(&list, &count) != UME_SUCCESS || count == 0) return nullptr;
    return &list[0]->UME_INTERFACE_VER_NAME;
  }();
  return table;
}

std::string libraryDirectory() { return UME_BENCH_LIBRARY_DIR "/"; }
// Returns the fixed record that setDspSocSource is given below.
ume::dsp::DspSocInfo socOf26() { return {true, 26, 1026}; }

Ume_Tensor_t tensor(const char* name, Ume_TensorType_t type, uint32_t* dims) {
  Ume_Tensor_t t{};
  t.version = UME_TENSOR_VERSION_1;
  t.v1.name = name;
  t.v1.type = type;
  t.v1.dataType = UME_DATATYPE_FLOAT_32;
  t.v1.quantizeParams.encodingDefinition = UME_DEFINITION_UNDEFINED;
  t.v1.quantizeParams.quantizationEncoding = UME_QUANTIZATION_ENCODING_UNDEFINED;
  t.v1.rank = 2;
  // Only the pointer is stored, so `dims` must outlive every use of the record; SmallGraph passes
  // its own m_dims.
  t.v1.dimensions = dims;
  return t;
}

// a, b -> ElementWiseAdd -> sum -> Relu -> out, built once, executed on demand.
class SmallGraph {
public:
  // The && chain stops at the first failing call, and m_ok stays false from then on.
  explicit SmallGraph(const UME_INTERFACE_VER_TYPE& api) : m_api(api) {
    m_ok = api.backendCreate(0, nullptr, &m_backend) == UME_SUCCESS &&
           api.contextCreate(m_backend, 0, nullptr, &m_context) == UME_SUCCESS &&
           api.graphCreate(m_context, "bench", nullptr, &m_graph) == UME_SUCCESS;
    m_a = tensor("a", UME_TENSOR_TYPE_APP_WRITE, m_dims);
    m_b = tensor("b", UME_TENSOR_TYPE_APP_WRITE, m_dims);
    m_sum = tensor("sum", UME_TENSOR_TYPE_NATIVE, m_dims);
    m_out = tensor("out", UME_TENSOR_TYPE_APP_READ, m_dims);
    // Each member's address is passed, so anything tensorCreateGraphTensor writes into a record
    // stays in the member that addNode and execute use later.
    for (Ume_Tensor_t* t : {&m_a, &m_b, &m_sum, &m_out})
      m_ok = m_ok && api.tensorCreateGraphTensor(m_graph, t) == UME_SUCCESS;
    m_ok = m_ok && addNode("add", "ElementWiseAdd", {m_a, m_b}, m_sum) && addNode("relu", "Relu", {m_sum}, m_out) &&
           api.graphFinalize(m_graph, 0, 0) == UME_SUCCESS;
    for (size_t i = 0; i < kElements; ++i) {
      // x runs from -8 to 8 and y from -2 to 2, so the sum spans -10 to 10 and Relu zeroes about
      // half of it; for i = 0, -8 + -2 = -10 becomes 0.
      m_x[i] = static_cast<float>(i % 17) - 8.0f;
      m_y[i] = static_cast<float>(i % 5) - 2.0f;
    }
    // Client buffers are attached after finalize and are read only by execute.
    m_a.v1.clientBuf = {m_x.data(), kElements * 4};
    m_b.v1.clientBuf = {m_y.data(), kElements * 4};
    m_out.v1.clientBuf = {m_result.data(), kElements * 4};
  }
  ~SmallGraph() {
    // A zero handle means that creation step never succeeded, so there is nothing to free.
    if (m_context != 0) m_api.contextFree(m_context, 0);
    if (m_backend != 0) m_api.backendFree(m_backend);
  }
  bool ok() const { return m_ok; }
  bool execute() {
    const Ume_Tensor_t inputs[] = {m_a, m_b};
    return m_api.graphExecute(m_graph, inputs, 2, &m_out, 1, 0, 0) == UME_SUCCESS;
  }

private:
  // Both arguments are taken by value, so inputs.data() and &output stay valid through
  // graphAddNode.
  bool addNode(const char* name, const char* type, std::vector<Ume_Tensor_t> inputs, Ume_Tensor_t output) {
    Ume_OpConfig_t config{};
    config.version = UME_OPCONFIG_VERSION_1;
    config.v1 = {name,    UME_OP_PACKAGE_NAME_BUILTIN,          type,          0,
                 nullptr, static_cast<uint32_t>(inputs.size()), inputs.data(), 1,
                 &output};
    return m_api.graphAddNode(m_graph, config) == UME_SUCCESS;
  }

  // A reference: the table must outlive the graph. dspTable, a local in the benchmark, does.
  const UME_INTERFACE_VER_TYPE& m_api;
  uint32_t m_dims[2] = {1, kElements};
  Ume_BackendHandle_t m_backend = 0;
  Ume_ContextHandle_t m_context = 0;
  Ume_GraphHandle_t m_graph = 0;
  Ume_Tensor_t m_a{}, m_b{}, m_sum{}, m_out{};
  std::vector<float> m_x = std::vector<float>(kElements), m_y = std::vector<float>(kElements);
  std::vector<float> m_result = std::vector<float>(kElements);
  bool m_ok = false;
};

double microsPerExecute(SmallGraph& graph, int executes) {
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < executes; ++i) {
    // A failed execute yields -1.0 in place of a time.
    if (!graph.execute()) return -1.0;
  }
  return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count() / executes;
}

void BM_DspExecuteOverhead(benchmark::State& state) {
  const UME_INTERFACE_VER_TYPE* cpu = cpuApi();
  if (cpu == nullptr) {
    state.SkipWithError("libUmeCpu.so cannot be loaded");
    return;
  }
  // The sources are installed before the DSP table and graphs are made, and cleared only after
  // both graphs are gone.
  ume::dsp::setLibraryDirectorySource(&libraryDirectory);
  ume::dsp::setDspSocSource(&socOf26);
  DspSim_reset();
  DspSim_setExecuteMode(DSPSIM_EXECUTE_CPU);
  const UME_INTERFACE_VER_TYPE dspTable = ume::dsp::makeDspInterfaceTable();
  {
    SmallGraph onCpu(*cpu);
    SmallGraph onDsp(dspTable);
    if (!onCpu.ok() || !onDsp.ok()) {
      state.SkipWithError("the graph could not be built");
      return;
    }
    // Each round measures the average over 200 executes per side.
    constexpr int kExecutes = 200;
    double cpuMicros = 0, dspMicros = 0;
    int rounds = 0;
    for (auto _ : state) {
      // Interleaved, so both see the same machine load.
      cpuMicros += microsPerExecute(onCpu, kExecutes);
      dspMicros += microsPerExecute(onDsp, kExecutes);
      ++rounds;
    }
    state.counters["cpu_us"] = cpuMicros / rounds;
    state.counters["dsp_us"] = dspMicros / rounds;
    // For example, cpu 10 us and dsp 35 us per round give an overhead of 25 us and a ratio of 3.5.
    state.counters["overhead_us"] = (dspMicros - cpuMicros) / rounds;
    // A zero CPU total reports a ratio of 0 rather than dividing by zero.
    state.counters["ratio"] = cpuMicros > 0 ? dspMicros / cpuMicros : 0;
  }
  ume::dsp::setDspSocSource(nullptr);
  ume::dsp::setLibraryDirectorySource(nullptr);
}
BENCHMARK(BM_DspExecuteOverhead)->Unit(benchmark::kMillisecond);

}  // namespace
