/*
 * Runs the 3-D average and max pooling kernels through KernelRun on host tensors and compares them
 * with plain loops over clipped windows. Geometry holds one NDHWC layout with separate leading and
 * trailing pads per axis. blockFor turns it into Pooling3dParams, and bind adds input and output
 * tensors of a given type as the kernel's only input and output. Each test calls prepare before
 * invoke, then checks the output, the activation bounds invoke writes into params, or, for
 * refusals, the single message the host recorded. uint8 references round in the input quantization
 * and then requantize into the output one.
 */
#include "CPU/CpuCustomOp/Pooling3d.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "ClusterMgr/FakeProcessorPlatform.hpp"
#include "TfLiteCompat/support/FakeKernelContext.hpp"
#include "TfLiteCompat/support/Requantize.hpp"

namespace {

using tflite::ops::custom::Pooling3dParams;
using ume::test::KernelRun;

enum class Kind { Average, Max };

const TfLiteRegistration* kernelOf(Kind kind) {
  return kind == Kind::Average ? tflite::ops::custom::Register_POOLING3D_AVG()
                               : tflite::ops::custom::Register_POOLING3D_MAX();
}

// Sizes, filters, strides and pads in depth, height, width order.
struct Geometry {
  const char* label;
  int batches, channels;
  int size[3], filter[3], stride[3], padBefore[3], padAfter[3];

  // For example, the 2x2x2 cubes give (4 + 0 + 0 - 2) / 2 + 1 = 2 per axis.
  int out(int axis) const { return (size[axis] + padBefore[axis] + padAfter[axis] - filter[axis]) / stride[axis] + 1; }
  // Counts include batches and channels of the NDHWC tensors.
  int inputCount() const { return batches * size[0] * size[1] * size[2] * channels; }
  int outputCount() const { return batches * out(0) * out(1) * out(2) * channels; }
};

const Geometry kGeometries[] = {
    {"2x2x2 cubes", 1, 2, {4, 4, 4}, {2, 2, 2}, {2, 2, 2}, {0, 0, 0}, {0, 0, 0}},
    {"front pad only", 2, 3, {4, 5, 3}, {2, 3, 2}, {2, 1, 1}, {1, 1, 0}, {0, 1, 1}},
    {"stride larger than the window", 1, 2, {5, 7, 6}, {1, 2, 2}, {2, 3, 3}, {0, 0, 0}, {0, 0, 0}},
    {"windows overhang the input", 2, 1, {3, 3, 4}, {3, 4, 3}, {1, 2, 2}, {1, 2, 1}, {2, 1, 2}},
};

// The pads go into padding_values as the leading pad plus an offset of after minus before. "front
// pad only" in depth has before 1 and after 0, so its depth offset is -1.
Pooling3dParams blockFor(const Geometry& g) {
  Pooling3dParams p{};
  p.padding_type = kTfLitePaddingSame;
  p.padding_values.depth = static_cast<int16_t>(g.padBefore[0]);
  p.padding_values.height = static_cast<int16_t>(g.padBefore[1]);
  p.padding_values.width = static_cast<int16_t>(g.padBefore[2]);
  p.padding_values.depth_offset = static_cast<int16_t>(g.padAfter[0] - g.padBefore[0]);
  p.padding_values.height_offset = static_cast<int16_t>(g.padAfter[1] - g.padBefore[1]);
  p.padding_values.width_offset = static_cast<int16_t>(g.padAfter[2] - g.padBefore[2]);
  p.stride_depth = g.stride[0];
  p.stride_height = g.stride[1];
  p.stride_width = g.stride[2];
  p.filter_depth = g.filter[0];
  p.filter_height = g.filter[1];
  p.filter_width = g.filter[2];
  return p;
}

// Calls fn(values of the clipped window, output index) for every output element.
template <typename T, typename Fn>
void forEachWindow(const Geometry& g, const std::vector<T>& in, Fn fn) {
  // o counts outputs in NDHWC order, matching the output tensor's layout.
  int o = 0;
  for (int b = 0; b < g.batches; ++b)
    for (int od = 0; od < g.out(0); ++od)
      for (int oh = 0; oh < g.out(1); ++oh)
        for (int ow = 0; ow < g.out(2); ++ow)
          for (int c = 0; c < g.channels; ++c, ++o) {
            const int origin[3] = {od * g.stride[0] - g.padBefore[0], oh * g.stride[1] - g.padBefore[1],
                                   ow * g.stride[2] - g.padBefore[2]};
            int lo[3], hi[3];
            for (int a = 0; a < 3; ++a) {
              // Windows are clipped to the input and may be empty when the origin plus the filter
              // is at most 0.
              lo[a] = std::max(origin[a], 0);
              hi[a] = std::min(origin[a] + g.filter[a], g.size[a]);
            }
            std::vector<T> window;
            for (int d = lo[0]; d < hi[0]; ++d)
              for (int h = lo[1]; h < hi[1]; ++h)
                for (int w = lo[2]; w < hi[2]; ++w)
                  window.push_back(in[(((b * g.size[0] + d) * g.size[1] + h) * g.size[2] + w) * g.channels + c]);
            fn(window, o);
          }
}

std::vector<float> referenceFloat(Kind kind, const Geometry& g, const std::vector<float>& in) {
  std::vector<float> out(g.outputCount());
  forEachWindow(g, in, [&](const std::vector<float>& w, int o) {
    if (kind == Kind::Max) {
      // Starting at -FLT_MAX makes an empty window give -FLT_MAX, as EmptyWindows expects.
      float m = -FLT_MAX;
      for (float v : w) m = std::max(m, v);
      out[o] = m;
    } else {
      float sum = 0.0f;
      for (float v : w) sum += v;
      // An empty window averages to 0 instead of 0/0.
      out[o] = w.empty() ? 0.0f : sum / static_cast<float>(w.size());
    }
  });
  return out;
}

using Quant = ume::test::Quantization;

std::vector<uint8_t> referenceU8(Kind kind, const Geometry& g, const std::vector<uint8_t>& in, Quant inQ, Quant outQ) {
  std::vector<uint8_t> out(g.outputCount());
  forEachWindow(g, in, [&](const std::vector<uint8_t>& w, int o) {
    // Max starts at byte 0, and the average rounds halves up. An empty average takes the input
    // zero point, which requantizes to the output zero point.
    int32_t v = 0;
    if (kind == Kind::Max) {
      for (uint8_t x : w) v = std::max<int32_t>(v, x);
    } else if (w.empty()) {
      v = inQ.zeroPoint;
    } else {
      int32_t sum = 0;
      for (uint8_t x : w) sum += x;
      const int32_t count = static_cast<int32_t>(w.size());
      v = (sum + count / 2) / count;
    }
    out[o] = static_cast<uint8_t>(v);
  });
  // Each byte is then mapped from the input quantization to the output quantization.
  return ume::test::requantizeU8(out, inQ, outQ);
}

template <typename T>
void bind(KernelRun& run, TfLiteType type, const Geometry& g, std::vector<T>& in, std::vector<T>& out) {
  // Shapes are batches, depth, height, width, channels. Tensor 0 is the input and tensor 1 the
  // output, which is the order quantize refers to below.
  const int i = run.host.addTensor(type, {g.batches, g.size[0], g.size[1], g.size[2], g.channels}, in.data());
  const int o = run.host.addTensor(type, {g.batches, g.out(0), g.out(1), g.out(2), g.channels}, out.data());
  run.host.setInputs({i});
  run.host.setOutputs({o});
}

TEST(Pooling3dKernel, FloatMatchesPlainLoops) {
  std::mt19937 rng(21);
  std::uniform_real_distribution<float> dist(-3.0f, 3.0f);
  for (const Geometry& g : kGeometries) {
    for (Kind kind : {Kind::Average, Kind::Max}) {
      SCOPED_TRACE(std::string(g.label) + (kind == Kind::Max ? " max" : " average"));
      std::vector<float> in(g.inputCount());
      for (float& v : in) v = dist(rng);
      // Prefilled with NaN, so any element left unwritten fails the vector comparison because NaN
      // != NaN.
      std::vector<float> out(g.outputCount(), NAN);
      Pooling3dParams params = blockFor(g);
      KernelRun run(kernelOf(kind), &params);
      bind(run, kTfLiteFloat32, g, in, out);
      ASSERT_EQ(run.prepare(), kTfLiteOk) << run.lastMessage();
      ASSERT_EQ(run.invoke(), kTfLiteOk) << run.lastMessage();
      EXPECT_EQ(out, referenceFloat(kind, g, in));
      EXPECT_EQ(params.float_activation_min, -FLT_MAX);  // written by the invoke
      EXPECT_EQ(params.float_activation_max, FLT_MAX);
    }
  }
}

// The result goes into the output's quantization (rescaled as the 2-D
// pooling does), not left in the input's.
TEST(Pooling3dKernel, Uint8MatchesPlainLoopsInTheOutputQuantization) {
  // Each pair is {input, output} as scale and zero point. The first keeps them equal; the others
  // change the scale, or the scale and the zero point.
  const Quant pairs[][2] = {{{0.5f, 10}, {0.5f, 10}}, {{0.5f, 10}, {1.0f, 10}}, {{0.5f, 10}, {0.2f, 40}}};
  std::mt19937 rng(8);
  for (const Geometry& g : kGeometries) {
    for (const auto& q : pairs) {
      for (Kind kind : {Kind::Average, Kind::Max}) {
        SCOPED_TRACE(std::string(g.label) + (kind == Kind::Max ? " max " : " average ") + std::to_string(q[1].scale));
        std::vector<uint8_t> in(g.inputCount());
        for (uint8_t& v : in) v = static_cast<uint8_t>(rng() % 256);
        std::vector<uint8_t> out(g.outputCount(), 0xCD);
        Pooling3dParams params = blockFor(g);
        KernelRun run(kernelOf(kind), &params);
        bind(run, kTfLiteUInt8, g, in, out);
        run.host.quantize(0, q[0].scale, q[0].zeroPoint);
        run.host.quantize(1, q[1].scale, q[1].zeroPoint);
        ASSERT_EQ(run.prepare(), kTfLiteOk) << run.lastMessage();
        ASSERT_EQ(run.invoke(), kTfLiteOk) << run.lastMessage();
        EXPECT_EQ(out, referenceU8(kind, g, in, q[0], q[1]));
        // For uint8 the invoke writes the full byte range as the activation bounds.
        EXPECT_EQ(params.quantized_activation_min, 0);
        EXPECT_EQ(params.quantized_activation_max, 255);
      }
    }
  }
}

// Results do not depend on the worker count: one worker, then all of them,
// region after region, give the same bytes for every 3-D kernel.
TEST(Pooling3dKernel, OneWorkerAndAllWorkersGiveTheSameBytes) {
  // Output sizes are depth (9+1+1-3)/2+1 = 5, height (17+1+0-3)/2+1 = 8 and width (13+0+1-3)/2+1 =
  // 6.
  const Geometry g{"3x3x3 s2 over 2x9x17x13x11", 2, 11, {9, 17, 13}, {3, 3, 3}, {2, 2, 2}, {1, 1, 0}, {1, 0, 1}};
  std::mt19937 rng(31);
  std::vector<float> floats(g.inputCount());
  for (float& v : floats) v = std::uniform_real_distribution<float>(-3.0f, 3.0f)(rng);
  std::vector<uint8_t> bytes(g.inputCount());
  for (uint8_t& v : bytes) v = static_cast<uint8_t>(rng() % 256);
  for (Kind kind : {Kind::Average, Kind::Max}) {
    for (bool u8 : {false, true}) {
      SCOPED_TRACE(std::string(u8 ? "u8" : "float") + (kind == Kind::Max ? " max" : " average"));
      // Each call builds fresh params and a fresh KernelRun, so nothing carries over between
      // regions.
      auto run = [&] {
        Pooling3dParams params = blockFor(g);
        KernelRun kernel(kernelOf(kind), &params);
        // Results are kept as raw bytes so both types compare the same way. The float output is
        // copied in bitwise by the memcpy below.
        std::vector<uint8_t> out(g.outputCount() * (u8 ? 1 : sizeof(float)));
        std::vector<float> floatOut(u8 ? 0 : g.outputCount());
        if (u8) {
          bind(kernel, kTfLiteUInt8, g, bytes, out);
          kernel.host.quantize(0, 0.5f, 10);
          kernel.host.quantize(1, 0.25f, 3);
        } else {
          bind(kernel, kTfLiteFloat32, g, floats, floatOut);
        }
        EXPECT_EQ(kernel.prepare(), kTfLiteOk) << kernel.lastMessage();
        EXPECT_EQ(kernel.invoke(), kTfLiteOk) << kernel.lastMessage();
        if (!u8) std::memcpy(out.data(), floatOut.data(), out.size());
        return out;
      };
      // results[0] is the first region's output, and every later region must equal it byte for
      // byte.
      const auto results = ume::cluster::testing::onOneWorkerThenAll(run, 3);
      for (size_t k = 1; k < results.size(); ++k) EXPECT_EQ(results[k], results[0]) << "region " << k;
    }
  }
}

// A leading pad as large as the filter leaves the first window empty: the
// float average writes 0 (not 0/0), the uint8 average the output zero
// point, the float max the lowest float.
TEST(Pooling3dKernel, EmptyWindows) {
  // The depth output count is (2+2-2)/1+1 = 3. Window [-2,0) is empty, window [-1,1) holds {3} and
  // window [0,2) holds {3, 5}.
  const Geometry g{"front pad as large as the filter", 1, 1, {2, 1, 1}, {2, 1, 1}, {1, 1, 1}, {2, 0, 0}, {0, 0, 0}};
  {
    std::vector<float> in = {3.0f, 5.0f};
    std::vector<float> avg(g.outputCount(), NAN);
    std::vector<float> max(g.outputCount(), NAN);
    Pooling3dParams params = blockFor(g);
    KernelRun runAvg(kernelOf(Kind::Average), &params);
    bind(runAvg, kTfLiteFloat32, g, in, avg);
    ASSERT_EQ(runAvg.prepare(), kTfLiteOk);
    ASSERT_EQ(runAvg.invoke(), kTfLiteOk);
    EXPECT_EQ(avg, (std::vector<float>{0.0f, 3.0f, 4.0f}));
    KernelRun runMax(kernelOf(Kind::Max), &params);
    bind(runMax, kTfLiteFloat32, g, in, max);
    ASSERT_EQ(runMax.prepare(), kTfLiteOk);
    ASSERT_EQ(runMax.invoke(), kTfLiteOk);
    EXPECT_EQ(max, (std::vector<float>{-FLT_MAX, 3.0f, 5.0f}));
  }
  std::vector<uint8_t> in = {130, 140};
  std::vector<uint8_t> out(g.outputCount(), 0xCD);
  Pooling3dParams params = blockFor(g);
  KernelRun run(kernelOf(Kind::Average), &params);
  bind(run, kTfLiteUInt8, g, in, out);
  // Both scales are 1. The empty window is the input zero point 100, which maps to 20; 130 is real
  // 30, giving 50; and (130+140+1)/2 = 135 is real 35, giving 55.
  run.host.quantize(0, 1.0f, 100);
  run.host.quantize(1, 1.0f, 20);
  ASSERT_EQ(run.prepare(), kTfLiteOk);
  ASSERT_EQ(run.invoke(), kTfLiteOk);
  EXPECT_EQ(out, (std::vector<uint8_t>{20, 50, 55}));
}

TEST(Pooling3dKernel, Int8AverageRoundsHalfAwayFromZero) {
  // One output per channel: channel 0 averages 1 and 2, channel 1 averages -1 and -2.
  const Geometry g{"pairs", 1, 2, {2, 1, 1}, {2, 1, 1}, {2, 1, 1}, {0, 0, 0}, {0, 0, 0}};
  std::vector<int8_t> in = {1, -1, 2, -2};
  std::vector<int8_t> out(2);
  Pooling3dParams params = blockFor(g);
  KernelRun run(kernelOf(Kind::Average), &params);
  bind(run, kTfLiteInt8, g, in, out);
  run.host.quantize(0, 1.0f, 0);
  run.host.quantize(1, 1.0f, 0);
  ASSERT_EQ(run.prepare(), kTfLiteOk);
  ASSERT_EQ(run.invoke(), kTfLiteOk);
  // 1.5 gives 2 and -1.5 gives -2, where rounding halves up would give -1.
  EXPECT_EQ(out, (std::vector<int8_t>{2, -2}));
  // The int8 invoke writes the signed byte range as the bounds.
  EXPECT_EQ(params.quantized_activation_min, -128);
}

TEST(Pooling3dKernel, RefusalsReportTheCheck) {
  struct Case {
    const char* label;
    TfLiteType type;
    bool fiveD;
    int strideDepth;
    std::string message;
  };
  const Case cases[] = {
      {"4-D input", kTfLiteFloat32, false, 1, "NumDimensions(input) != 5 (4 != 5)"},
      {"int32 input", kTfLiteInt32, true, 1,
       "input->type == kTfLiteFloat32 || input->type == kTfLiteInt16 || input->type == kTfLiteInt8 || input-> type "
       "== kTfLiteUInt8 != true (0 != 1)"},
      {"zero depth stride", kTfLiteFloat32, true, 0, "params->stride_depth > 0 was not true."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Each case breaks exactly one check: the rank, the type, or a zero depth stride. All other
    // strides and filters are 1.
    Pooling3dParams params{};
    params.stride_depth = c.strideDepth;
    params.stride_height = params.stride_width = 1;
    params.filter_depth = params.filter_height = params.filter_width = 1;
    KernelRun run(kernelOf(Kind::Average), &params);
    std::vector<float> data(8);
    // The one tensor is both input and output; eight floats hold the 8 elements of either shape at
    // 4 bytes each.
    const int t = c.fiveD ? run.host.addTensor(c.type, {1, 2, 2, 2, 1}, data.data())
                          : run.host.addTensor(c.type, {2, 2, 2, 1}, data.data());
    run.host.setInputs({t});
    run.host.setOutputs({t});
    EXPECT_EQ(run.prepare(), kTfLiteError);
    // Exactly one message must be recorded, and it is matched by substring.
    ASSERT_EQ(run.host.messages.size(), 1u);
    EXPECT_NE(run.host.messages[0].find(c.message), std::string::npos) << run.host.messages[0];
  }
}

}  // namespace
