// Region-of-interest and image kernels through their kernel records, each
// beside a plain peer in the same run: RoI align of 1000 regions into
// 7 x 7 tiles of a 256-channel map (float and uint8, the usual
// detector-head shape) against a per-output-element loop that samples
// every channel separately, and NV12 to RGB of a 1080p frame against a
// per-pixel loop that looks up its chroma pair. Counters give each side's
// ms per call and kernel / peer.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "CPU/CpuCustomOp/ImageSampling.hpp"
#include "CPU/CpuCustomOp/RegionOfInterest.hpp"
#include "bench/support/KernelHost.hpp"
#include "bench/support/KernelPeerTiming.hpp"

namespace {

using ume::bench::KernelHost;
using ume::bench::millis;
using ume::bench::report;

constexpr int kRois = 1000, kPooled = 7, kChannels = 256, kMapSize = 50, kBatches = 2;
constexpr float kRatio = 16.0f;  // an 800 x 800 image over a 50 x 50 map

// Samples channel `c` of an NHWC map at a fractional (y, x) in map cells. Points more than one
// cell outside the map give 0; negatives are clamped to 0 and the upper corner to the last row or
// column. For example, y = 49.6 gives y0 = y1 = 49 and ly = 0.6, so both rows read row 49.
float bilinearAt(const float* map, int c, float y, float x) {
  if (y < -1.0f || y > kMapSize || x < -1.0f || x > kMapSize) return 0.0f;
  y = std::max(y, 0.0f);
  x = std::max(x, 0.0f);
  const int y0 = std::min(static_cast<int>(y), kMapSize - 1), x0 = std::min(static_cast<int>(x), kMapSize - 1);
  const int y1 = std::min(y0 + 1, kMapSize - 1), x1 = std::min(x0 + 1, kMapSize - 1);
  const float ly = std::min(y - y0, 1.0f), lx = std::min(x - x0, 1.0f);
  auto v = [&](int yy, int xx) { return map[(static_cast<size_t>(yy) * kMapSize + xx) * kChannels + c]; };
  return (1 - ly) * (1 - lx) * v(y0, x0) + (1 - ly) * lx * v(y0, x1) + ly * (1 - lx) * v(y1, x0) + ly * lx * v(y1, x1);
}

// Every output element on its own: the straightforward form of RoI align.
void roiAlignPeer(const std::vector<float>& map, const std::vector<float>& rois, const std::vector<int32_t>& batches,
                  std::vector<float>& out) {
  // Output goes in [roi][i][j][c] order, the same layout as the kernel's {kRois, kPooled, kPooled,
  // kChannels} tensor.
  size_t o = 0;
  for (int r = 0; r < kRois; ++r) {
    const float* roi = &rois[4 * static_cast<size_t>(r)];
    // Box corners arrive in image pixels and are divided by kRatio into map cells. Width and
    // height are kept at least one cell.
    const float x0 = roi[0] / kRatio, y0 = roi[1] / kRatio;
    const float w = std::max(roi[2] / kRatio - x0, 1.0f), h = std::max(roi[3] / kRatio - y0, 1.0f);
    const float binW = w / kPooled, binH = h / kPooled;
    // Each bin takes ceil(bin size) samples per axis. A 112-pixel-wide box is 7 cells, so binW = 1
    // and gw = 1. A 300-pixel box is 18.75 cells, so binW ≈ 2.68 and gw = 3.
    const int gw = static_cast<int>(std::ceil(binW)), gh = static_cast<int>(std::ceil(binH));
    const float* image =
        map.data() + static_cast<size_t>(batches[static_cast<size_t>(r)]) * kMapSize * kMapSize * kChannels;
    for (int i = 0; i < kPooled; ++i) {
      for (int j = 0; j < kPooled; ++j) {
        for (int c = 0; c < kChannels; ++c) {
          float sum = 0.0f;
          for (int iy = 0; iy < gh; ++iy) {
            for (int ix = 0; ix < gw; ++ix) {
              // Samples sit at the centres of the gh × gw sub-cells of bin (i, j).
              sum += bilinearAt(image, c, y0 + i * binH + (iy + 0.5f) * binH / gh,
                                x0 + j * binW + (ix + 0.5f) * binW / gw);
            }
          }
          // The bin's value is the mean of its samples.
          out[o++] = sum / static_cast<float>(std::max(gh * gw, 1));
        }
      }
    }
  }
}

// Fixed-seed data shared by the float and uint8 runs. The map holds values in [-2, 2). Boxes are
// 32 to 332 image pixels on a side, placed wholly inside the 800 × 800 extent. Their batch index
// alternates 0, 1.
struct RoiData {
  std::vector<float> map, rois;
  std::vector<int32_t> batches;
  RoiData() {
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    map.resize(static_cast<size_t>(kBatches) * kMapSize * kMapSize * kChannels);
    for (float& v : map) v = unit(rng) * 4.0f - 2.0f;
    const float extent = kMapSize * kRatio;
    for (int r = 0; r < kRois; ++r) {
      const float w = 32.0f + unit(rng) * 300.0f, h = 32.0f + unit(rng) * 300.0f;
      const float x = unit(rng) * (extent - w), y = unit(rng) * (extent - h);
      rois.insert(rois.end(), {x, y, x + w, y + h});
      batches.push_back(r % kBatches);
    }
  }
};

void BM_RoiAlign(benchmark::State& state) {
  const bool quantized = state.range(0) != 0;
  // Static, so the map and boxes are built once and reused by every run and iteration.
  static const RoiData data;
  tflite::ops::custom::RoiAlignParams params{kRatio, kRatio, 0, 0, false, false};
  const size_t outCount = static_cast<size_t>(kRois) * kPooled * kPooled * kChannels;
  std::vector<float> out(outCount), peerOut(outCount);
  std::vector<uint8_t> map8(data.map.size()), rois8(data.rois.size()), out8(outCount);
  // The map is stored as (v + 2) / mapScale. With zero point 128, v = 0 becomes 127.5, which
  // rounds to 128, and v = -2 becomes 0.
  const float mapScale = 4.0f / 255.0f, roiScale = 4.0f;
  for (size_t i = 0; i < map8.size(); ++i) map8[i] = static_cast<uint8_t>(std::lround((data.map[i] + 2.0f) / mapScale));
  // Box coordinates are divided by 4, so a coordinate of 800 becomes 200. Values above 255 would
  // be clamped.
  for (size_t i = 0; i < rois8.size(); ++i)
    rois8[i] = static_cast<uint8_t>(std::min(255L, std::lround(data.rois[i] / roiScale)));
  const float outScale = 4.0f / 255.0f;
  KernelHost host(tflite::ops::custom::Register_ROI_ALIGN());
  const TfLiteType type = quantized ? kTfLiteUInt8 : kTfLiteFloat32;
  // The kernel reads either the quantized copies or the shared float data, as the run's argument
  // selects. The casts drop const only to fit the host's untyped pointers.
  const int in = host.add(type, {kBatches, kMapSize, kMapSize, kChannels},
                          quantized ? static_cast<void*>(map8.data()) : const_cast<float*>(data.map.data()));
  const int roi =
      host.add(type, {kRois, 4}, quantized ? static_cast<void*>(rois8.data()) : const_cast<float*>(data.rois.data()));
  const int batch = host.add(kTfLiteInt32, {kRois}, const_cast<int32_t*>(data.batches.data()));
  const int output = host.add(type, {kRois, kPooled, kPooled, kChannels},
                              quantized ? static_cast<void*>(out8.data()) : static_cast<void*>(out.data()));
  // Quantization parameters are set only on the uint8 run. They match the scales used to fill map8
  // and rois8 and to requantize the peer's output.
  if (quantized) {
    host.quantize(in, mapScale, 128);
    host.quantize(roi, roiScale, 0);
    host.quantize(output, outScale, 128);
  }
  host.wire({in, roi, batch}, {output}, &params);
  if (host.prepare() != kTfLiteOk) {
    state.SkipWithError("prepare failed");
  } else {
    double kernelMs = 0, peerMs = 0;
    std::vector<float> peerMap;
    for (auto _ : state) {
      // Each side is timed separately within the same iteration, and the milliseconds accumulate
      // across all iterations.
      kernelMs += millis([&] { benchmark::DoNotOptimize(host.invoke() == kTfLiteOk); });
      peerMs += millis([&] {
        if (quantized) {  // the peer dequantizes and requantizes as well
          peerMap.resize(map8.size());
          // Dequantization uses the same scale and zero point as the kernel's input tensor.
          for (size_t i = 0; i < map8.size(); ++i) peerMap[i] = (static_cast<int>(map8[i]) - 128) * mapScale;
          roiAlignPeer(peerMap, data.rois, data.batches, peerOut);
          // Requantization rounds to the nearest step, adds the zero point 128 and clamps to
          // 0..255. It writes into out8, the kernel's output buffer.
          for (size_t i = 0; i < outCount; ++i)
            out8[i] =
                static_cast<uint8_t>(std::clamp(128 + static_cast<int>(std::lround(peerOut[i] / outScale)), 0, 255));
        } else {
          roiAlignPeer(data.map, data.rois, data.batches, peerOut);
        }
        // ClobberMemory keeps the peer's stores from being discarded as unused.
        benchmark::ClobberMemory();
      });
    }
    report(state, kernelMs, peerMs);
  }
}
// Argument 0 runs float32 and argument 1 runs uint8.
BENCHMARK(BM_RoiAlign)->Arg(0)->Arg(1)->ArgName("uint8")->Unit(benchmark::kMillisecond);

// Each pixel converted on its own, its chroma pair looked up by position.
void nv12Peer(const std::vector<float>& frame, int height, int width, std::vector<float>& out) {
  // The frame is height × width luma bytes, followed by interleaved U, V pairs at half resolution.
  // Each pair serves a 2 × 2 block of pixels.
  const float* chroma = frame.data() + static_cast<size_t>(height) * width;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // Pixel (x, y) reads the pair at row y / 2 and column x / 2 of the chroma plane. Each row of
      // that plane holds width / 2 pairs.
      const size_t pair = (static_cast<size_t>(y / 2) * (width / 2) + x / 2) * 2;
      const float luma = frame[static_cast<size_t>(y) * width + x], u = chroma[pair] - 128, v = chroma[pair + 1] - 128;
      float* p = &out[(static_cast<size_t>(y) * width + x) * 3];
      // The coefficients are in 256ths, and the arithmetic is in float, so +128 adds half a unit.
      // Luma 100 with both chroma bytes at 128 gives 100.5 on all three channels.
      p[0] = std::clamp((359 * v + 256 * luma + 128) / 256, 0.0f, 255.0f);
      p[1] = std::clamp((256 * luma - 88 * u - 183 * v + 128) / 256, 0.0f, 255.0f);
      p[2] = std::clamp((454 * u + 256 * luma + 128) / 256, 0.0f, 255.0f);
    }
  }
}

void BM_Nv12ToRgb(benchmark::State& state) {
  constexpr int kHeight = 1080, kWidth = 1920;
  std::mt19937 rng(2);
  std::uniform_int_distribution<int> byte(0, 255);
  // Luma plus chroma is 1.5 bytes per pixel, or 3,110,400 values for 1080p. Each value is a random
  // byte stored as float.
  std::vector<float> frame(static_cast<size_t>(kHeight) * kWidth * 3 / 2);
  for (float& v : frame) v = static_cast<float>(byte(rng));
  std::vector<float> out(static_cast<size_t>(kHeight) * kWidth * 3), peerOut(out.size());
  tflite::ops::custom::ColorSpaceConversionParams params;
  params.outputHeight = kHeight;
  params.outputWidth = kWidth;
  KernelHost host(tflite::ops::custom::Register_COLOR_SPACE_CONVERSION_NV12_TO_RGB());
  // The kernel takes the frame as one flat row and gets the picture size from params.
  const int in = host.add(kTfLiteFloat32, {1, static_cast<int>(frame.size())}, frame.data());
  const int output = host.add(kTfLiteFloat32, {1, kHeight, kWidth, 3}, out.data());
  host.wire({in}, {output}, &params);
  if (host.prepare() != kTfLiteOk) {
    state.SkipWithError("prepare failed");
    return;
  }
  double kernelMs = 0, peerMs = 0;
  for (auto _ : state) {
    kernelMs += millis([&] { benchmark::DoNotOptimize(host.invoke() == kTfLiteOk); });
    peerMs += millis([&] {
      nv12Peer(frame, kHeight, kWidth, peerOut);
      benchmark::ClobberMemory();
    });
  }
  report(state, kernelMs, peerMs);
}
BENCHMARK(BM_Nv12ToRgb)->Unit(benchmark::kMillisecond);

}  // namespace
