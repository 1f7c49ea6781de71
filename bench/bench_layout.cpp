// The pad, transpose and split kernels on a 1x56x56x128 float32 tensor,
// each beside a memcpy of the same bytes in the same run (the bandwidth a
// pure data move can reach) and, for the constant pad, beside XNNPACK's
// constant pad of the same shape. Every side runs single-threaded, as the
// kernels do. Each iteration runs the kernel and its peers one after the
// other; counters give each side's GB/s (bytes read plus bytes written) and
// the kernel's time over the memcpy's.
#include <benchmark/benchmark.h>

#include <xnnpack.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <vector>

#include "CPU/CpuCustomOp/Layout.hpp"
#include "TfLiteCompat/Common.h"
#include "bench/support/KernelHost.hpp"

namespace {

constexpr int kH = 56;
constexpr int kW = 56;
constexpr int kC = 128;
constexpr size_t kCount = size_t(kH) * kW * kC;

std::vector<float> randomInput() { return ume::bench::uniformFloats(kCount, 5, 1000, 0, 10.0f); }

using Clock = std::chrono::steady_clock;

struct Timings {
  double kernel = 0.0;
  double memcpy = 0.0;
  double xnnpack = 0.0;
};

void report(benchmark::State& state, const Timings& t, double bytesPerRun) {
  const double bytes = bytesPerRun * static_cast<double>(state.iterations());
  state.counters["kernel_GBps"] = bytes / t.kernel / 1e9;
  state.counters["memcpy_GBps"] = bytes / t.memcpy / 1e9;
  state.counters["kernel_over_memcpy_time"] = t.kernel / t.memcpy;
  if (t.xnnpack > 0.0) {
    state.counters["xnnpack_GBps"] = bytes / t.xnnpack / 1e9;
    state.counters["kernel_over_xnnpack_time"] = t.kernel / t.xnnpack;
  }
}

// Runs the kernel, then a memcpy of `copyBytes`, then the optional peer.
template <typename Peer>
void timeRuns(benchmark::State& state, ume::bench::KernelHost& host, void* copyTarget, const void* copySource,
              size_t copyBytes, Peer peer, Timings* t) {
  for (auto _ : state) {
    const auto t0 = Clock::now();
    host.invoke();
    const auto t1 = Clock::now();
    std::memcpy(copyTarget, copySource, copyBytes);
    const auto t2 = Clock::now();
    const bool ran = peer();
    const auto t3 = Clock::now();
    benchmark::ClobberMemory();
    t->kernel += std::chrono::duration<double>(t1 - t0).count();
    t->memcpy += std::chrono::duration<double>(t2 - t1).count();
    if (ran) t->xnnpack += std::chrono::duration<double>(t3 - t2).count();
  }
}

// A pad of 1 on height and width with the given scheme, prepared.
struct PadRun {
  static constexpr int kOutH = kH + 2;
  static constexpr int kOutW = kW + 2;
  static constexpr size_t kOutCount = size_t(kOutH) * kOutW * kC;

  explicit PadRun(int32_t scheme) : params{scheme} {
    const int in = host.add(kTfLiteFloat32, {1, kH, kW, kC}, input.data());
    const int pads = host.add(kTfLiteInt32, {4, 2}, paddings.data());
    const int out = host.add(kTfLiteFloat32, {1, kOutH, kOutW, kC}, output.data());
    host.wire({in, pads}, {out}, &params);
    prepared = host.prepare() == kTfLiteOk;
  }

  std::vector<float> input = randomInput();
  std::vector<float> output = std::vector<float>(kOutCount);
  std::vector<float> copy = std::vector<float>(kOutCount);
  std::vector<int32_t> paddings{0, 0, 1, 1, 1, 1, 0, 0};
  tflite::ops::custom::PadParams params;
  ume::bench::KernelHost host{tflite::ops::custom::Register_PAD()};
  bool prepared = false;
};

// Constant pad (the image-style path) beside XNNPACK's constant pad.
void BM_PadConstant(benchmark::State& state) {
  PadRun run(0);
  if (!run.prepared) {
    state.SkipWithError("pad prepare failed");
    return;
  }
  std::vector<float> xnnOut(PadRun::kOutCount);
  xnn_initialize(nullptr);
  const float zero = 0.0f;
  xnn_operator_t op = nullptr;
  const size_t shape[4] = {1, kH, kW, kC};
  const size_t pre[4] = {0, 1, 1, 0};
  const size_t post[4] = {0, 1, 1, 0};
  if (xnn_create_constant_pad_nd_x32(&zero, 0, &op) != xnn_status_success ||
      xnn_setup_constant_pad_nd_x32(op, 4, shape, pre, post, run.input.data(), xnnOut.data(), nullptr) !=
          xnn_status_success) {
    state.SkipWithError("XNNPACK constant pad failed");
    return;
  }
  Timings t;
  // The memcpy moves the input bytes once (the pad's unavoidable copy).
  timeRuns(
      state, run.host, run.copy.data(), run.input.data(), kCount * 4,
      [&] { return xnn_run_operator(op, nullptr) == xnn_status_success; }, &t);
  report(state, t, static_cast<double>((kCount + PadRun::kOutCount) * 4));
  if (std::memcmp(run.output.data(), xnnOut.data(), PadRun::kOutCount * 4) != 0) {
    state.SkipWithError("pad differs from XNNPACK");
  }
  xnn_delete_operator(op);
}

// Reflect pad.
void BM_PadReflect(benchmark::State& state) {
  PadRun run(2);
  if (!run.prepared) {
    state.SkipWithError("pad prepare failed");
    return;
  }
  Timings t;
  timeRuns(
      state, run.host, run.copy.data(), run.input.data(), kCount * 4, [] { return false; }, &t);
  report(state, t, static_cast<double>((kCount + PadRun::kOutCount) * 4));
}

// NHWC to NCHW ({0, 3, 1, 2}) and the channel-last swap of height and width.
void BM_Transpose(benchmark::State& state, std::vector<int32_t> perm) {
  const std::vector<float> input = randomInput();
  std::vector<float> output(kCount);
  std::vector<float> copy(kCount);
  const int in[4] = {1, kH, kW, kC};
  ume::bench::KernelHost host(tflite::ops::custom::Register_TRANSPOSE());
  const int data = host.add(kTfLiteFloat32, {1, kH, kW, kC}, const_cast<float*>(input.data()));
  const int order = host.add(kTfLiteInt32, {4}, perm.data());
  const int out = host.add(kTfLiteFloat32, {in[perm[0]], in[perm[1]], in[perm[2]], in[perm[3]]}, output.data());
  host.wire({data, order}, {out}, nullptr);
  if (host.prepare() != kTfLiteOk) {
    state.SkipWithError("transpose prepare failed");
    return;
  }
  Timings t;
  timeRuns(
      state, host, copy.data(), input.data(), kCount * 4, [] { return false; }, &t);
  report(state, t, static_cast<double>(2 * kCount * 4));
}

// Four equal pieces along the channels, and two along the height.
void BM_Split(benchmark::State& state, int axis, int pieces) {
  const std::vector<float> input = randomInput();
  const int in[4] = {1, kH, kW, kC};
  std::vector<int32_t> sizes(static_cast<size_t>(pieces), in[axis] / pieces);
  int32_t axisValue = axis;
  std::vector<std::vector<float>> outputs(static_cast<size_t>(pieces), std::vector<float>(kCount / pieces));
  std::vector<float> copy(kCount);
  tflite::ops::custom::SplitVParams params{pieces};
  ume::bench::KernelHost host(tflite::ops::custom::Register_SPLIT_V());
  const int data = host.add(kTfLiteFloat32, {1, kH, kW, kC}, const_cast<float*>(input.data()));
  const int pieceSizes = host.add(kTfLiteInt32, {pieces}, sizes.data());
  const int axisTensor = host.add(kTfLiteInt32, {1}, &axisValue);
  int out[4] = {1, kH, kW, kC};
  out[axis] /= pieces;
  std::vector<int> outs;
  for (int i = 0; i < pieces; ++i) {
    outs.push_back(host.add(kTfLiteFloat32, {out[0], out[1], out[2], out[3]}, outputs[i].data()));
  }
  host.wire({data, pieceSizes, axisTensor}, outs, &params);
  if (host.prepare() != kTfLiteOk) {
    state.SkipWithError("split prepare failed");
    return;
  }
  Timings t;
  timeRuns(
      state, host, copy.data(), input.data(), kCount * 4, [] { return false; }, &t);
  report(state, t, static_cast<double>(2 * kCount * 4));
}

BENCHMARK(BM_PadConstant)->UseRealTime();
BENCHMARK(BM_PadReflect)->UseRealTime();
BENCHMARK_CAPTURE(BM_Transpose, nhwc_to_nchw, std::vector<int32_t>{0, 3, 1, 2})->UseRealTime();
BENCHMARK_CAPTURE(BM_Transpose, swap_h_w, std::vector<int32_t>{0, 2, 1, 3})->UseRealTime();
BENCHMARK_CAPTURE(BM_Split, channels_by_4, 3, 4)->UseRealTime();
BENCHMARK_CAPTURE(BM_Split, height_by_2, 1, 2)->UseRealTime();

}  // namespace
