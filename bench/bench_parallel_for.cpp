// Cost of one kernel-style parallel region (create the perf object, one
// parallelFor, delete it: workers started and joined each time) against
// the same parallelFor on an object kept alive, and the CPU time idle
// workers burn in the 10 ms after a region.
#include <benchmark/benchmark.h>

#include <time.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "ClusterMgr/src/CpuPerfInfrastructure.hpp"

namespace {

using ume::core::CpuPerfInfrastructure;

std::vector<int32_t> g_sink(1 << 16);

void trivialTask(int32_t i) { benchmark::DoNotOptimize(g_sink[static_cast<size_t>(i)] = i); }

double processCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

void BM_KernelRegion(benchmark::State& state) {
  const auto count = static_cast<int32_t>(state.range(0));
  for (auto _ : state) {
    auto perf = std::make_unique<CpuPerfInfrastructure>();
    if (perf->parallelFor(0, count, trivialTask) != 0) state.SkipWithError("parallelFor failed");
    perf.reset();
  }
  state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_KernelRegion)->Arg(8)->Arg(64)->Arg(4096)->UseRealTime();

void BM_KeptAlive(benchmark::State& state) {
  const auto count = static_cast<int32_t>(state.range(0));
  CpuPerfInfrastructure perf;
  perf.parallelFor(0, 0, trivialTask);  // start the workers once
  for (auto _ : state)
    if (perf.parallelFor(0, count, trivialTask) != 0) state.SkipWithError("parallelFor failed");
  state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_KeptAlive)->Arg(8)->Arg(64)->Arg(4096)->UseRealTime();

// CPU time of the whole process while the caller sleeps 10 ms after a
// region: with the object kept alive the workers poll, then block; with
// the kernel pattern they are already gone.
void idleBurn(benchmark::State& state, bool keepAlive) {
  double burnt = 0;
  for (auto _ : state) {
    auto perf = std::make_unique<CpuPerfInfrastructure>();
    perf->parallelFor(0, 64, trivialTask);
    if (!keepAlive) perf.reset();
    const double before = processCpuSeconds();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    burnt += processCpuSeconds() - before;
    perf.reset();
  }
  state.counters["idle_cpu_ms_per_10ms"] = 1e3 * burnt / static_cast<double>(state.iterations());
}
void BM_IdleBurnKeptAlive(benchmark::State& state) { idleBurn(state, true); }
void BM_IdleBurnAfterKernel(benchmark::State& state) { idleBurn(state, false); }
BENCHMARK(BM_IdleBurnKeptAlive)->Iterations(50)->UseRealTime();
BENCHMARK(BM_IdleBurnAfterKernel)->Iterations(50)->UseRealTime();

}  // namespace
