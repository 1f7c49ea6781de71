// Cost of one parallel region of trivial tasks against a warm pthreadpool
// region with as many threads, both in this process and timed region by
// region in alternation, so that load from elsewhere hits both alike:
// - KernelRegion: the kernels' pattern (create the perf object, one
//   parallelFor, delete it);
// - KeptAlive: parallelFor on an object kept alive.
// Counter "vs_pthreadpool" is our time over pthreadpool's (target <= 2).
// IdleBurn reports the CPU time the whole process burns in the 10 ms after
// one region of 64 tasks, for ours and for pthreadpool.
#include <benchmark/benchmark.h>
#include <pthreadpool.h>
#include <time.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "ClusterMgr/src/Cluster.hpp"
#include "ClusterMgr/src/CpuPerfInfrastructure.hpp"

namespace {

using ume::core::CpuPerfInfrastructure;
using Clock = std::chrono::steady_clock;

std::vector<int32_t> g_sink(1 << 16);

void trivialTask(int32_t i) { benchmark::DoNotOptimize(g_sink[static_cast<size_t>(i)] = i); }

void trivialPoolTask(void*, size_t i) { trivialTask(static_cast<int32_t>(i)); }

// Our worker count on this thread: one per core of the topology.
size_t workerCount() {
  size_t cores = 0;
  for (const auto& cluster : ume::cluster::clusterTopology()) cores += cluster.cores.size();
  return cores;
}

// pthreadpool with the same number of threads (the caller is one of them).
pthreadpool_t pool() {
  static pthreadpool_t p = pthreadpool_create(workerCount());
  return p;
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

double processCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Lets the other pool's workers stop polling and fall asleep, so that the
// pool being timed has the cores to itself.
void settle() { std::this_thread::sleep_for(std::chrono::milliseconds(20)); }

constexpr int kRegionsPerBatch = 100;

// Times batches of our regions and of pthreadpool's in alternation; the
// benchmark's time is ours per region, the counters hold both.
template <typename OurRegion>
void againstPthreadpool(benchmark::State& state, OurRegion ourRegion) {
  const auto count = static_cast<int32_t>(state.range(0));
  double ours = 0;
  double theirs = 0;
  for (auto _ : state) {
    settle();
    ourRegion(count);  // warm
    const auto t0 = Clock::now();
    for (int r = 0; r < kRegionsPerBatch; ++r)
      if (!ourRegion(count)) state.SkipWithError("parallelFor failed");
    const auto t1 = Clock::now();
    settle();
    pthreadpool_parallelize_1d(pool(), trivialPoolTask, nullptr, static_cast<size_t>(count), 0);  // warm
    const auto t2 = Clock::now();
    for (int r = 0; r < kRegionsPerBatch; ++r)
      pthreadpool_parallelize_1d(pool(), trivialPoolTask, nullptr, static_cast<size_t>(count), 0);
    const auto t3 = Clock::now();
    ours += seconds(t1 - t0);
    theirs += seconds(t3 - t2);
    state.SetIterationTime(seconds(t1 - t0) / kRegionsPerBatch);
  }
  const double regions = static_cast<double>(state.iterations()) * kRegionsPerBatch;
  state.counters["ours_us"] = 1e6 * ours / regions;
  state.counters["pthreadpool_us"] = 1e6 * theirs / regions;
  state.counters["vs_pthreadpool"] = ours / theirs;
  state.counters["workers"] = static_cast<double>(workerCount());
}

void BM_KernelRegion(benchmark::State& state) {
  againstPthreadpool(state, [](int32_t count) {
    auto perf = std::make_unique<CpuPerfInfrastructure>();
    const bool ok = perf->parallelFor(0, count, trivialTask) == 0;
    perf.reset();
    return ok;
  });
}
BENCHMARK(BM_KernelRegion)->Arg(8)->Arg(64)->Arg(4096)->Iterations(5)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_KeptAlive(benchmark::State& state) {
  CpuPerfInfrastructure perf;
  againstPthreadpool(state, [&perf](int32_t count) { return perf.parallelFor(0, count, trivialTask) == 0; });
}
BENCHMARK(BM_KeptAlive)->Arg(8)->Arg(64)->Arg(4096)->Iterations(5)->UseManualTime()->Unit(benchmark::kMicrosecond);

// CPU time of the whole process in the 10 ms after one region of 64 tasks.
// Every round first lets both pools fall asleep.
template <typename Region>
void idleBurn(benchmark::State& state, Region region) {
  double burnt = 0;
  for (auto _ : state) {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    region();
    const double before = processCpuSeconds();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    burnt += processCpuSeconds() - before;
  }
  state.counters["idle_cpu_ms_per_10ms"] = 1e3 * burnt / static_cast<double>(state.iterations());
}

void BM_IdleBurnOurs(benchmark::State& state) {
  idleBurn(state, [] {
    CpuPerfInfrastructure perf;
    perf.parallelFor(0, 64, trivialTask);
  });
}
void BM_IdleBurnPthreadpool(benchmark::State& state) {
  idleBurn(state, [] { pthreadpool_parallelize_1d(pool(), trivialPoolTask, nullptr, 64, 0); });
}
BENCHMARK(BM_IdleBurnOurs)->Iterations(20)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IdleBurnPthreadpool)->Iterations(20)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
