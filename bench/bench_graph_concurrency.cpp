// N graphs of one CPU backend (MobileNet-v2 0.35/96), each executed from a
// thread of its own, against the same executes one after another: the same
// threads and graphs take turns, one graph's executes at a time. Serial and
// concurrent blocks alternate, so that a change in the machine's load
// reaches both alike. Counters, C being the processors the process may run
// on:
// - alone_ms, concurrent_ms: the median execute of a graph in the serial
//   and in the concurrent blocks (median over the graphs);
// - latency_ratio: the largest, over the graphs, of a graph's concurrent
//   median over its own serial one; latency_limit: 2 × N·4/C, and 2 where
//   N·4 ≤ C (each graph's pool has up to 4 threads);
// - total_ratio: the wall time of a round's concurrent block over that of
//   its serial blocks, median over the rounds (limit 1.5).
// Every graph's outputs after the concurrent blocks must equal its outputs
// after the serial ones.
#include <benchmark/benchmark.h>
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/ApiSession.hpp"

namespace {

using ume::bench::ApiSession;
using ume::bench::BackendSession;
using Clock = std::chrono::steady_clock;

constexpr int kWarmUp = 3;
constexpr int kExecutesPerBlock = 20;
constexpr int kRounds = 5;
constexpr double kPoolThreads = 4.0;  // a graph's own XNNPACK pool, at most

double medianOf(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0.0 : (v[(v.size() - 1) / 2] + v[v.size() / 2]) / 2;
}

double millisSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

std::vector<uint8_t> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// One graph and the thread that executes it. The driver hands every thread
// the same numbered blocks; a thread runs a block when it is named in it.
struct Lane {
  std::unique_ptr<ApiSession> session;
  std::vector<uint8_t> input;
  std::vector<double> aloneMillis;
  std::vector<double> concurrentMillis;
  std::vector<std::vector<uint8_t>> aloneOutputs;
  bool failed = false;
};

class Driver {
public:
  explicit Driver(std::vector<Lane>& lanes) : m_lanes(lanes) {
    for (size_t i = 0; i < m_lanes.size(); ++i) m_threads.emplace_back([this, i] { laneLoop(i); });
  }
  ~Driver() {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_stop = true;
    }
    m_posted.notify_all();
    for (std::thread& t : m_threads) t.join();
  }

  // Runs a block of `executes` on lane `only`, or on every lane at once
  // when `only` is kAll; returns its wall time in milliseconds.
  static constexpr size_t kAll = ~size_t{0};
  double run(size_t only, int executes, bool timed) {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_only = only;
    m_executes = executes;
    m_timed = timed;
    m_pending = only == kAll ? m_lanes.size() : 1;
    ++m_block;
    const Clock::time_point start = Clock::now();
    m_posted.notify_all();
    m_finished.wait(lock, [this] { return m_pending == 0; });
    return millisSince(start);
  }

private:
  void laneLoop(size_t index) {
    Lane& lane = m_lanes[index];
    uint64_t seen = 0;
    for (;;) {
      size_t only = 0;
      int executes = 0;
      bool timed = false;
      {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_posted.wait(lock, [&] { return m_stop || (m_block != seen && (m_only == kAll || m_only == index)); });
        if (m_stop) return;
        seen = m_block;
        only = m_only;
        executes = m_executes;
        timed = m_timed;
      }
      std::vector<double>& millis = only == kAll ? lane.concurrentMillis : lane.aloneMillis;
      for (int i = 0; i < executes && !lane.failed; ++i) {
        const Clock::time_point start = Clock::now();
        lane.failed = !lane.session->execute();
        if (timed) millis.push_back(millisSince(start));
      }
      std::lock_guard<std::mutex> lock(m_mutex);
      if (--m_pending == 0) m_finished.notify_one();
    }
  }

  std::vector<Lane>& m_lanes;
  std::vector<std::thread> m_threads;
  std::mutex m_mutex;
  std::condition_variable m_posted;
  std::condition_variable m_finished;
  uint64_t m_block = 0;
  size_t m_only = 0;
  int m_executes = 0;
  bool m_timed = false;
  size_t m_pending = 0;
  bool m_stop = false;
};

size_t processProcessors() {
  cpu_set_t set;
  return sched_getaffinity(0, sizeof set, &set) == 0 ? static_cast<size_t>(CPU_COUNT(&set)) : 0;
}

void BM_GraphConcurrency(benchmark::State& state, const char* variant) {
  const auto graphs = static_cast<size_t>(state.range(0));
  const std::string stem = std::string(UME_BENCH_MODEL_DIR) + "/mobilenet_v2_0.35_96_";
  const std::string library =
      std::string(UME_BENCH_MODEL_DIR) + "/libume_model_mobilenet_v2_0.35_96_" + variant + ".so";
  std::string error;
  auto backend = std::make_shared<BackendSession>();
  if (!backend->open(UME_BENCH_BACKEND, &error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  std::vector<Lane> lanes(graphs);
  for (Lane& lane : lanes) {
    lane.session = std::make_unique<ApiSession>();
    lane.input = readFile(stem + "sample_" + variant + ".raw");
    if (!lane.session->open(backend, library, &error)) {
      state.SkipWithError(error.c_str());
      return;
    }
    lane.session->bindInput(lane.input);
  }
  std::vector<double> totalRatios;  // one per round
  {
    Driver driver(lanes);
    for (size_t g = 0; g < graphs; ++g) driver.run(g, kWarmUp, false);
    driver.run(Driver::kAll, kWarmUp, false);
    for (auto _ : state) {
      double serialMillis = 0.0;
      for (size_t g = 0; g < graphs; ++g) serialMillis += driver.run(g, kExecutesPerBlock, true);
      for (Lane& lane : lanes) lane.aloneOutputs = lane.session->outputs();
      const double concurrentMillis = driver.run(Driver::kAll, kExecutesPerBlock, true);
      if (serialMillis > 0) totalRatios.push_back(concurrentMillis / serialMillis);
      for (Lane& lane : lanes) lane.failed = lane.failed || lane.session->outputs() != lane.aloneOutputs;
    }
  }
  double worst = 0.0;
  std::vector<double> alone, concurrent;
  for (const Lane& lane : lanes) {
    if (lane.failed) {
      state.SkipWithError("an execute failed or a graph's outputs differ from its outputs alone");
      return;
    }
    alone.push_back(medianOf(lane.aloneMillis));
    concurrent.push_back(medianOf(lane.concurrentMillis));
    if (alone.back() > 0) worst = std::max(worst, concurrent.back() / alone.back());
  }
  const size_t processors = processProcessors();
  const double share = processors == 0 ? 0.0 : graphs * kPoolThreads / processors;
  state.counters["processors"] = static_cast<double>(processors);
  state.counters["alone_ms"] = medianOf(alone);
  state.counters["concurrent_ms"] = medianOf(concurrent);
  state.counters["latency_ratio"] = worst;
  state.counters["latency_limit"] = 2.0 * std::max(1.0, share);
  state.counters["total_ratio"] = medianOf(totalRatios);
}

void graphCounts(benchmark::internal::Benchmark* b) {
  for (int n : {1, 2, 4, 8, 16}) b->Arg(n);
  b->ArgName("graphs")->Iterations(kRounds)->Unit(benchmark::kMillisecond)->UseRealTime();
}

BENCHMARK_CAPTURE(BM_GraphConcurrency, float32, "float")->Apply(graphCounts);
BENCHMARK_CAPTURE(BM_GraphConcurrency, uint8, "uint8")->Apply(graphCounts);
BENCHMARK_CAPTURE(BM_GraphConcurrency, per_channel, "per_channel")->Apply(graphCounts);

}  // namespace
