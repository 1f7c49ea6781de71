// The dense and softmax kernels through their kernel records, beside a peer
// run in the same iteration: XNNPACK's fully connected and softmax
// operators (4-thread pthreadpool, as a graph runs them, and the kernels on
// the backend's workers of 4 cores: the same thread budget) and, for MatMul,
// the blocked sgemm on the same product and the plain single-threaded
// triple loop the kernel would otherwise run. The fully connected kernel's
// sparse (half of the 1 x 4 blocks zero) and hybrid (int8 weights) forms
// race its dense float path and XNNPACK's float operator on the same
// weights. Counters: fully connected batch 1 in GB/s of weights read,
// batch 64 and MatMul in GFLOP/s, softmax in GB/s of input plus output;
// "*_over_*" are time ratios.
#include <benchmark/benchmark.h>

#include <pthreadpool.h>
#include <xnnpack.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <tuple>
#include <type_traits>
#include <vector>

#include "CPU/CpuCustomOp/FullyConnected.hpp"
#include "CPU/CpuCustomOp/FullyConnectedDrivers.hpp"
#include "CPU/CpuCustomOp/MatMul.hpp"
#include "CPU/CpuCustomOp/Sgemm.hpp"
#include "CPU/CpuCustomOp/Softmax.hpp"
#include "TfLiteCompat/Common.h"
#include "bench/support/KernelHost.hpp"
#include "bench/support/KernelWorkerLimit.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// A record over `inputs` and `output`, every tensor quantized with scale
// 0.05 and zero point 128 (read by the 8-bit paths only).
class DenseHost {
public:
  // One tensor of the record: its element type, its shape and the buffer the kernel reads or
  // writes.
  struct Spec {
    TfLiteType type;
    std::vector<int> dims;
    void* data;
  };

  // Inputs are added in the order given and the output last, so the kernel sees its inputs in the
  // order of `inputs`; wiring comes only after every tensor is added.
  DenseHost(const TfLiteRegistration* record, void* params, const std::vector<Spec>& inputs, const Spec& output)
      : m_host(record) {
    std::vector<int> in;
    for (const Spec& spec : inputs) in.push_back(add(spec));
    m_host.wire(in, {add(output)}, params);
  }
  // True only when the kernel's prepare returns kTfLiteOk; invoke drops the kernel's status.
  bool prepare() { return m_host.prepare() == kTfLiteOk; }
  void invoke() { m_host.invoke(); }

private:
  // Each tensor, float or int32 included, gets the same scale and zero point, so the 8-bit kernel
  // and the XNNPACK peers (which are also given 0.05 and 128) agree on quantization.
  int add(const Spec& spec) {
    const int index = m_host.add(spec.type, spec.dims, spec.data);
    m_host.quantize(index, 0.05f, 128);
    return index;
  }

  ume::bench::KernelHost m_host;
};

// The same seed yields the same data, so callers get matching float and byte streams from one
// seed; here float and byte buffers come from different generators.
template <typename T>
std::vector<T> randomData(size_t n, uint32_t seed) {
  if constexpr (std::is_same_v<T, float>) {
    return ume::bench::uniformFloats(n, seed, 2001, -1000, 1000.0f);
  } else {
    return ume::bench::randomBytes(n, seed);
  }
}

// Runs both sides once per iteration and returns their total seconds.
std::pair<double, double> race(benchmark::State& state, const std::function<void()>& mine,
                               const std::function<void()>& peer) {
  // `a` sums the kernel's seconds and `b` the peer's; each clock read sits between the calls, so
  // each side is timed alone and the peer starts only after the kernel returns.
  double a = 0.0, b = 0.0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    mine();
    const auto t1 = Clock::now();
    peer();
    const auto t2 = Clock::now();
    // Summing per-iteration durations leaves the benchmark loop's own bookkeeping out of both
    // totals.
    a += std::chrono::duration<double>(t1 - t0).count();
    b += std::chrono::duration<double>(t2 - t1).count();
  }
  return {a, b};
}

// Prepares the kernel, builds the XNNPACK peer (created and set up by
// `create` on a 4-thread pool) and races the two; false after a skip.
bool raceXnnPack(benchmark::State& state, DenseHost& host, const std::function<xnn_operator_t(pthreadpool_t)>& create,
                 double* mine, double* peer) {
  // Prepare runs before the pool is created, so a failed prepare skips with nothing to release.
  if (!host.prepare()) {
    state.SkipWithError("kernel prepare failed");
    return false;
  }
  xnn_initialize(nullptr);
  // Not on the same cores: the two sides race call by call here, and the
  // pool's threads spin after each call on the cores they ran on.
  pthreadpool_t pool = pthreadpool_create(4);
  ume::bench::KernelWorkerLimit sameThreads(4);
  // `create` returns nullptr on failure and must delete any half-built operator itself; here only
  // the pool is released.
  xnn_operator_t op = create(pool);
  if (op == nullptr) {
    state.SkipWithError("XNNPACK operator failed");
    pthreadpool_destroy(pool);
    return false;
  }
  // The two totals land in the caller's variables through the out-pointers.
  std::tie(*mine, *peer) = race(
      state, [&] { host.invoke(); }, [&] { xnn_run_operator(op, pool); });
  // The operator goes before the pool it was set up with.
  xnn_delete_operator(op);
  pthreadpool_destroy(pool);
  return true;
}

// `batch` rows of `depth` inputs each, producing `units` outputs per row; `u8` selects the 8-bit
// path on both sides.
struct FcCase {
  int batch, depth, units;
  bool u8;
};

// Float and byte operands are both generated whatever `u8` is; only the set matching `u8` is
// handed to the kernel and XNNPACK.
void BM_FullyConnected(benchmark::State& state, FcCase c) {
  const size_t element = c.u8 ? 1 : 4;
  const size_t inCount = size_t(c.batch) * c.depth, wCount = size_t(c.units) * c.depth;
  std::vector<float> xf = randomData<float>(inCount, 1), wf = randomData<float>(wCount, 2), bf(c.units, 0.5f);
  std::vector<uint8_t> xq = randomData<uint8_t>(inCount, 1), wq = randomData<uint8_t>(wCount, 2);
  std::vector<int32_t> bq(c.units, 100);
  // Sized in bytes, so one buffer holds either float or uint8 output; the peer's buffer has the
  // same byte size.
  std::vector<uint8_t> outMine(size_t(c.batch) * c.units * element), outPeer(outMine.size());
  tflite::ops::custom::FullyConnectedParams params{};
  const TfLiteType type = c.u8 ? kTfLiteUInt8 : kTfLiteFloat32;
  // Inputs in order: activations [batch, depth], weights [units, depth], bias [units] (int32 for
  // 8-bit).
  DenseHost host(tflite::ops::custom::Register_FULLY_CONNECTED(), &params,
                 {{type, {c.batch, c.depth}, c.u8 ? static_cast<void*>(xq.data()) : xf.data()},
                  {type, {c.units, c.depth}, c.u8 ? static_cast<void*>(wq.data()) : wf.data()},
                  {c.u8 ? kTfLiteInt32 : kTfLiteFloat32, {c.units}, c.u8 ? static_cast<void*>(bq.data()) : bf.data()}},
                 {type, {c.batch, c.units}, outMine.data()});
  double mine = 0.0, peer = 0.0;
  const bool raced = raceXnnPack(
      state, host,
      [&](pthreadpool_t pool) -> xnn_operator_t {
        xnn_operator_t op = nullptr;
        xnn_status status = xnn_status_success;
        if (c.u8) {
          // Input and output channels and strides are depth and units, matching the row-major
          // [units, depth] weights; the output range 0..255 is the full uint8 range.
          status = xnn_create_fully_connected_nc_qu8(c.depth, c.units, c.depth, c.units, 128, 0.05f, 128, 0.05f,
                                                     wq.data(), bq.data(), 128, 0.05f, 0, 255, 0, &op);
          if (status == xnn_status_success) {
            status = xnn_setup_fully_connected_nc_qu8(op, c.batch, xq.data(), outPeer.data(), pool);
          }
        } else {
          // An unbounded float output range, so neither side clamps.
          status = xnn_create_fully_connected_nc_f32(c.depth, c.units, c.depth, c.units, wf.data(), bf.data(),
                                                     -INFINITY, INFINITY, 0, &op);
          if (status == xnn_status_success) {
            status = xnn_setup_fully_connected_nc_f32(op, c.batch, xf.data(), reinterpret_cast<float*>(outPeer.data()),
                                                      pool);
          }
        }
        // A create that succeeded followed by a failed setup leaves an operator; deleting it here
        // lets raceXnnPack see nullptr without a leak.
        if (status != xnn_status_success && op != nullptr) {
          xnn_delete_operator(op);
          op = nullptr;
        }
        return op;
      },
      &mine, &peer);
  if (!raced) return;
  const double n = static_cast<double>(state.iterations());
  // Batch 1 is reported as weight bytes read per second: 1024 x 1024 weights are 4,194,304 bytes
  // per iteration as float, 1,048,576 as uint8. Larger batches count 2 x batch x depth x units
  // flops, 134,217,728 per iteration at batch 64.
  if (c.batch == 1) {
    const double bytes = static_cast<double>(wCount * element) * n;
    state.counters["kernel_weights_GBps"] = bytes / mine / 1e9;
    state.counters["xnnpack_weights_GBps"] = bytes / peer / 1e9;
  } else {
    const double flops = 2.0 * static_cast<double>(inCount) * c.units * n;
    state.counters["kernel_GFLOPs"] = flops / mine / 1e9;
    state.counters["xnnpack_GFLOPs"] = flops / peer / 1e9;
  }
  // Above 1 means the kernel took longer than XNNPACK.
  state.counters["kernel_over_xnnpack_time"] = mine / peer;
}

// The forms of the fully connected kernel raced against its dense float
// path and XNNPACK.
enum class FcForm { Sparse1x4, Hybrid, SparseHybrid };

// A filter's CSR metadata over blocks of `width` columns, with the stored
// block values, taken from a dense matrix (a block is stored when any of
// its values is non-zero).
struct BlockSparse {
  // Three levels: rows dense, block positions along a row in CSR form, and `width` values dense
  // inside each stored block.
  TfLiteDimensionMetadata dims[3]{};
  TfLiteSparsity sparsity{};
  std::vector<float> floats;
  std::vector<int8_t> bytes;

  // Blocks are judged on the float values only, so the int8 copy keeps exactly the same blocks
  // even where rounding turned a stored block to all zeros.
  BlockSparse(const std::vector<float>& dense, const std::vector<int8_t>& dense8, int rows, int columns, int width) {
    std::vector<int> segments{0}, indices;
    for (int r = 0; r < rows; ++r) {
      for (int b = 0; b < columns / width; ++b) {
        const size_t at = size_t(r) * columns + size_t(b) * width;
        if (std::all_of(&dense[at], &dense[at] + width, [](float v) { return v == 0.0f; })) continue;
        indices.push_back(b);
        floats.insert(floats.end(), &dense[at], &dense[at] + width);
        bytes.insert(bytes.end(), &dense8[at], &dense8[at] + width);
      }
      // Row r's end offset is the number of blocks stored so far, so `segments` has rows + 1
      // entries starting at 0; a row whose blocks are [0,0,0,0] then [1,0,0,0] adds one index, 1.
      segments.push_back(static_cast<int>(indices.size()));
    }
    dims[0] = {kTfLiteDimDense, rows, nullptr, nullptr};
    // The CSR level carries its layout only in the two arrays, which this object owns and frees.
    dims[1] = {kTfLiteDimSparseCSR, 0, array(segments), array(indices)};
    dims[2] = {kTfLiteDimDense, width, nullptr, nullptr};
    sparsity.dim_metadata = dims;
    sparsity.dim_metadata_size = 3;
  }
  // Copies are deleted so each array is freed exactly once.
  ~BlockSparse() {
    TfLiteIntArrayFree(dims[1].array_segments);
    TfLiteIntArrayFree(dims[1].array_indices);
  }
  BlockSparse(const BlockSparse&) = delete;
  BlockSparse& operator=(const BlockSparse&) = delete;

  // The caller owns the returned array.
  static TfLiteIntArray* array(const std::vector<int>& v) {
    TfLiteIntArray* a = TfLiteIntArrayCreate(static_cast<int>(v.size()));
    std::copy(v.begin(), v.end(), a->data);
    return a;
  }
};

// The kernel record on float input and output with the given filter.
class FcKernel {
public:
  // An int8 filter gets scale 1/127 and zero point 0, the inverse of how w8 is built from the
  // float weights; a null `sparsity` means a dense filter.
  FcKernel(TfLiteType filterType, const std::vector<int>& filterDims, void* filter, TfLiteSparsity* sparsity, int batch,
           int depth, int units, float* x, float* bias, float* out)
      : m_host(tflite::ops::custom::Register_FULLY_CONNECTED()) {
    const int in = m_host.add(kTfLiteFloat32, {batch, depth}, x);
    const int w = m_host.add(filterType, filterDims, filter);
    if (filterType == kTfLiteInt8) m_host.quantize(w, 1.0f / 127.0f, 0);
    m_host.tensor(w).sparsity = sparsity;
    const int b = m_host.add(kTfLiteFloat32, {units}, bias);
    const int o = m_host.add(kTfLiteFloat32, {batch, units}, out);
    m_host.wire({in, w, b}, {o}, &m_params);
    m_filter = w;
  }
  // The sparsity metadata belongs to the BlockSparse object, so it is detached before the host
  // goes away.
  ~FcKernel() { m_host.tensor(m_filter).sparsity = nullptr; }
  FcKernel(const FcKernel&) = delete;
  FcKernel& operator=(const FcKernel&) = delete;
  bool prepare() { return m_host.prepare() == kTfLiteOk; }
  void invoke() { m_host.invoke(); }

private:
  // Declared before the host, so the parameters the host is wired with are built before it and
  // destroyed after it.
  tflite::ops::custom::FullyConnectedParams m_params{};
  ume::bench::KernelHost m_host;
  int m_filter = 0;
};

// The form, the dense float kernel and XNNPACK all run on the same zeroed float weights `w`, so
// the ratios compare like work; no output is compared.
void BM_FullyConnectedForm(benchmark::State& state, FcCase c, FcForm form) {
  const size_t inCount = size_t(c.batch) * c.depth, wCount = size_t(c.units) * c.depth;
  std::vector<float> x = randomData<float>(inCount, 1), w = randomData<float>(wCount, 2), bias(c.units, 0.5f);
  // Weights in [-1, 1]; half of the blocks zero for the sparse forms.
  const int width = form == FcForm::Sparse1x4 ? 4 : 16;
  // One coin per block: the sparse forms zero about half the blocks, while Hybrid never zeroes
  // any. At 1024 x 1024 with width 4 there are 262,144 blocks.
  std::mt19937 rng(7);
  for (size_t at = 0; at < wCount; at += size_t(width)) {
    const bool zero = form != FcForm::Hybrid && (rng() & 1) != 0;
    for (int k = 0; k < width; ++k) w[at + size_t(k)] = zero ? 0.0f : w[at + size_t(k)];
  }
  std::vector<int8_t> w8(wCount);
  // lround rounds halves away from zero: a weight of 0.5 becomes 63.5, stored as 64.
  for (size_t i = 0; i < wCount; ++i) w8[i] = static_cast<int8_t>(std::lround(w[i] * 127.0f));
  // Built for every form; Hybrid reads only the dense w8.
  BlockSparse sparse(w, w8, c.units, c.depth, width);
  std::vector<float> outMine(size_t(c.batch) * c.units), outDense(outMine.size()), outPeer(outMine.size());
  const std::vector<int> filterDims{c.units, c.depth};
  std::unique_ptr<FcKernel> mine;
  // Sparse1x4 gets the stored float blocks, Hybrid the whole int8 matrix, SparseHybrid the stored
  // int8 blocks; both sparse forms share the one metadata.
  switch (form) {
    case FcForm::Sparse1x4:
      mine = std::make_unique<FcKernel>(kTfLiteFloat32, filterDims, sparse.floats.data(), &sparse.sparsity, c.batch,
                                        c.depth, c.units, x.data(), bias.data(), outMine.data());
      break;
    case FcForm::Hybrid:
      mine = std::make_unique<FcKernel>(kTfLiteInt8, filterDims, w8.data(), nullptr, c.batch, c.depth, c.units,
                                        x.data(), bias.data(), outMine.data());
      break;
    case FcForm::SparseHybrid:
      mine = std::make_unique<FcKernel>(kTfLiteInt8, filterDims, sparse.bytes.data(), &sparse.sparsity, c.batch,
                                        c.depth, c.units, x.data(), bias.data(), outMine.data());
      break;
  }
  FcKernel dense(kTfLiteFloat32, filterDims, w.data(), nullptr, c.batch, c.depth, c.units, x.data(), bias.data(),
                 outDense.data());
  // Both kernels must prepare before XNNPACK is touched; a failure skips with nothing else built.
  if (!mine->prepare() || !dense.prepare()) {
    state.SkipWithError("kernel prepare failed");
    return;
  }
  xnn_initialize(nullptr);
  pthreadpool_t pool = pthreadpool_create(4);
  xnn_operator_t op = nullptr;
  // Setup runs only after a successful create; a failed setup still leaves an operator to delete.
  if (xnn_create_fully_connected_nc_f32(c.depth, c.units, c.depth, c.units, w.data(), bias.data(), -INFINITY, INFINITY,
                                        0, &op) != xnn_status_success ||
      xnn_setup_fully_connected_nc_f32(op, c.batch, x.data(), outPeer.data(), pool) != xnn_status_success) {
    if (op != nullptr) xnn_delete_operator(op);
    pthreadpool_destroy(pool);
    state.SkipWithError("XNNPACK operator failed");
    return;
  }
  // Each iteration runs the form, then the dense kernel, then XNNPACK, each timed alone.
  double tMine = 0.0, tDense = 0.0, tPeer = 0.0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    mine->invoke();
    const auto t1 = Clock::now();
    dense.invoke();
    const auto t2 = Clock::now();
    xnn_run_operator(op, pool);
    const auto t3 = Clock::now();
    tMine += std::chrono::duration<double>(t1 - t0).count();
    tDense += std::chrono::duration<double>(t2 - t1).count();
    tPeer += std::chrono::duration<double>(t3 - t2).count();
  }
  xnn_delete_operator(op);
  pthreadpool_destroy(pool);
  state.counters["form_over_dense_time"] = tMine / tDense;
  state.counters["form_over_xnnpack_time"] = tMine / tPeer;
  state.counters["dense_over_xnnpack_time"] = tDense / tPeer;
}

// The product as the plain single-threaded loop computes it: sum = a * b +
// sum per element, in k order.
void plainLoop(int M, int N, int K, const float* a, const float* b, float* c) {
  // Row-major a [M, K], b [K, N] and c [M, N], one dot product per output in k order.
  for (int i = 0; i < M; ++i) {
    for (int j = 0; j < N; ++j) {
      float sum = 0.0f;
      for (int k = 0; k < K; ++k) sum = a[size_t(i) * K + k] * b[size_t(k) * N + j] + sum;
      c[size_t(i) * N + j] = sum;
    }
  }
}

// 128 x 768 x 768 is 2 x 128 x 768 x 768 = 150,994,944 flops per iteration.
void BM_MatMul(benchmark::State& state, bool againstPlainLoop) {
  const int M = 128, K = 768, N = 768;
  std::vector<float> a = randomData<float>(size_t(M) * K, 3), b = randomData<float>(size_t(K) * N, 4);
  std::vector<float> mineOut(size_t(M) * N), peerOut(mineOut.size());
  tflite::ops::custom::MatmulParams params{};
  DenseHost host(tflite::ops::custom::Register_MATMUL(), &params,
                 {{kTfLiteFloat32, {M, K}, a.data()}, {kTfLiteFloat32, {K, N}, b.data()}},
                 {kTfLiteFloat32, {M, N}, mineOut.data()});
  if (!host.prepare()) {
    state.SkipWithError("kernel prepare failed");
    return;
  }
  // Row-major, no transposes, alpha 1 and beta 0, so peerOut is overwritten rather than
  // accumulated; the leading dimensions are the row lengths K, N and N.
  std::function<void()> peer = [&] {
    tflite::ops::custom::sgemm(tflite::ops::custom::kSgemmRowMajor, tflite::ops::custom::kSgemmNoTrans,
                               tflite::ops::custom::kSgemmNoTrans, M, N, K, 1.0f, a.data(), K, b.data(), N, 0.0f,
                               peerOut.data(), N);
  };
  // Replacing the callable keeps a single race call for both comparisons.
  if (againstPlainLoop) peer = [&] { plainLoop(M, N, K, a.data(), b.data(), peerOut.data()); };
  const auto [mine, other] = race(
      state, [&] { host.invoke(); }, peer);
  const double flops = 2.0 * M * N * K * static_cast<double>(state.iterations());
  state.counters["kernel_GFLOPs"] = flops / mine / 1e9;
  state.counters[againstPlainLoop ? "plain_loop_GFLOPs" : "sgemm_GFLOPs"] = flops / other / 1e9;
  // The plain-loop ratio is inverted, so both ratios read above 1 when the slower side is the one
  // named first.
  state.counters[againstPlainLoop ? "plain_loop_over_kernel_time" : "kernel_over_sgemm_time"] =
      againstPlainLoop ? other / mine : mine / other;
}

// Each row of 1000 values is normalized on its own; XNNPACK's channels and both strides are that
// depth.
void BM_Softmax(benchmark::State& state, int rows) {
  const int depth = 1000;
  std::vector<float> x = randomData<float>(size_t(rows) * depth, 5);
  std::vector<float> mineOut(x.size()), peerOut(x.size());
  tflite::ops::custom::SoftmaxParams params{1.0, 1};
  DenseHost host(tflite::ops::custom::Register_SOFTMAX(), &params, {{kTfLiteFloat32, {rows, depth}, x.data()}},
                 {kTfLiteFloat32, {rows, depth}, mineOut.data()});
  double mine = 0.0, peer = 0.0;
  const bool raced = raceXnnPack(
      state, host,
      [&](pthreadpool_t pool) -> xnn_operator_t {
        xnn_operator_t op = nullptr;
        // A failed create leaves nothing to delete; a failed setup deletes the operator it made.
        if (xnn_create_softmax_nc_f32(depth, depth, depth, 0, &op) != xnn_status_success) return nullptr;
        if (xnn_setup_softmax_nc_f32(op, rows, x.data(), peerOut.data(), pool) != xnn_status_success) {
          xnn_delete_operator(op);
          return nullptr;
        }
        return op;
      },
      &mine, &peer);
  if (!raced) return;
  // Input read plus output written: 64 rows are 2 x 64 x 1000 x 4 = 512,000 bytes per iteration.
  const double bytes = 2.0 * static_cast<double>(x.size() * sizeof(float)) * state.iterations();
  state.counters["kernel_GBps"] = bytes / mine / 1e9;
  state.counters["xnnpack_GBps"] = bytes / peer / 1e9;
  state.counters["kernel_over_xnnpack_time"] = mine / peer;
}

}  // namespace

// {batch, depth, units, u8}
BENCHMARK_CAPTURE(BM_FullyConnected, batch1_1024x1024_f32, FcCase{1, 1024, 1024, false})->UseRealTime();
BENCHMARK_CAPTURE(BM_FullyConnected, batch1_1024x1024_u8, FcCase{1, 1024, 1024, true})->UseRealTime();
BENCHMARK_CAPTURE(BM_FullyConnected, batch64_1024x1024_f32, FcCase{64, 1024, 1024, false})->UseRealTime();
BENCHMARK_CAPTURE(BM_FullyConnected, batch64_1024x1024_u8, FcCase{64, 1024, 1024, true})->UseRealTime();
// Sparse and hybrid forms take float activations, so their cases keep u8 false.
BENCHMARK_CAPTURE(BM_FullyConnectedForm, batch1_1024x1024_sparse1x4, FcCase{1, 1024, 1024, false}, FcForm::Sparse1x4)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_FullyConnectedForm, batch64_1024x1024_sparse1x4, FcCase{64, 1024, 1024, false}, FcForm::Sparse1x4)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_FullyConnectedForm, batch1_1024x1024_hybrid, FcCase{1, 1024, 1024, false}, FcForm::Hybrid)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_FullyConnectedForm, batch64_1024x1024_hybrid, FcCase{64, 1024, 1024, false}, FcForm::Hybrid)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_FullyConnectedForm, batch1_1024x1024_sparse_hybrid, FcCase{1, 1024, 1024, false},
                  FcForm::SparseHybrid)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_FullyConnectedForm, batch64_1024x1024_sparse_hybrid, FcCase{64, 1024, 1024, false},
                  FcForm::SparseHybrid)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_MatMul, f32_128x768x768_vs_sgemm, false)->UseRealTime();
// The iteration count is fixed at 5 instead of left to the library.
BENCHMARK_CAPTURE(BM_MatMul, f32_128x768x768_vs_plain_loop, true)->UseRealTime()->Iterations(5);
BENCHMARK_CAPTURE(BM_Softmax, f32_1x1000, 1)->UseRealTime();
// Every case reports wall-clock time, so the work of the worker threads counts as elapsed time.
BENCHMARK_CAPTURE(BM_Softmax, f32_64x1000, 64)->UseRealTime();
