/*
 * Computes a model's expected outputs on the host from its manifest, for comparison with a
 * runner's results. evaluateReference decodes the first graph input into real values and runs each
 * op in manifest order through evaluateOp, which reads values by tensor index and writes its first
 * output. Afterwards every graph output is encoded as uint8 or float32 bytes. store snaps
 * quantized tensors to their uint8 grid after each op, so rounding matches a quantized network
 * step by step. Each op must come after the ops that produce its inputs, and an op type without a
 * loop stops the run with an error.
 */
#include "support/ReferenceLoops.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace ume::test {

namespace {

using models::ManifestGraph;
using models::ManifestOp;
using models::ManifestTensor;

// Every tensor held as real values; quantized tensors are rounded back onto
// their grid after each op, exactly where a quantized network stores them.
using Values = std::vector<double>;

// Only UFIXED_POINT_8 counts; int8 weights and int32 biases are decoded in constantValues instead.
bool quantized(const ManifestTensor& t) { return t.dataType == UME_DATATYPE_UFIXED_POINT_8; }

// Example: with scale 0.5 and zero point 128, byte 130 gives 1.0.
double dequantize(const ManifestTensor& t, uint8_t q) { return t.scale * (static_cast<int>(q) - t.zeroPoint); }

uint8_t quantize(const ManifestTensor& t, double real) {
  // Rounds to nearest, with ties to even in the default mode, then clamps. Example: with scale 0.5
  // and zero point 128, 100.0 gives 328, which is stored as 255.
  const double q = std::nearbyint(real / t.scale) + t.zeroPoint;
  return static_cast<uint8_t>(std::clamp(q, 0.0, 255.0));
}

// Stores a computed tensor: on the uint8 grid for quantized graphs.
void store(const ManifestTensor& t, Values& v) {
  // Float tensors keep full double precision.
  if (!quantized(t)) return;
  for (double& x : v) x = dequantize(t, quantize(t, x));
}

// Float32 is read as is. Int32 entries take only a per-channel scale, while int8 entries take a
// per-channel scale and zero point. Any other type is read as uint8 with the tensor's own scale
// and zero point.
Values constantValues(const ManifestTensor& t) {
  Values v(t.elementCount());
  for (size_t i = 0; i < v.size(); ++i) {
    if (t.dataType == UME_DATATYPE_FLOAT_32) {
      v[i] = t.as<float>()[i];
    } else if (t.dataType == UME_DATATYPE_INT_32) {
      v[i] = t.scaleOf(i) * t.as<int32_t>()[i];  // bias on the accumulator's scale (its channel's)
    } else if (t.dataType == UME_DATATYPE_SFIXED_POINT_8) {
      v[i] = double{t.scaleOf(i)} * (int32_t{t.as<int8_t>()[i]} - t.zeroPointOf(i));  // per-channel weights
    } else {
      v[i] = dequantize(t, t.as<uint8_t>()[i]);
    }
  }
  return v;
}

uint32_t pairValue(const ManifestOp& op, const char* name, int index, uint32_t fallback) {
  const models::ManifestParam* p = op.param(name);
  // index picks the entry in the param's values, and an absent param gives fallback, such as
  // stride 1 or padding 0.
  return p == nullptr ? fallback : p->values[index];
}

double scalarValue(const ManifestOp& op, const char* name, double fallback) {
  const models::ManifestParam* p = op.param(name);
  return p == nullptr ? fallback : p->scalar;
}

// NHWC convolution (depthwise when `depthwise`), HWIO or [H, W, 1, C] weights.
Values convolution(const ManifestTensor& in, const Values& x, const ManifestTensor& w, const Values& wv,
                   const Values& bias, const ManifestTensor& out, const ManifestOp& op, bool depthwise) {
  // Handles one image only: y has OH*OW*CO entries and the batch dimension is never looped.
  const uint32_t H = in.shape[1], W = in.shape[2], C = in.shape[3];
  const uint32_t KH = w.shape[0], KW = w.shape[1], CO = w.shape[3];
  const uint32_t OH = out.shape[1], OW = out.shape[2];
  const uint32_t sh = pairValue(op, "stride", 0, 1), sw = pairValue(op, "stride", 1, 1);
  // "pad_amount" holds [[top, bottom], [left, right]].
  const uint32_t top = pairValue(op, "pad_amount", 0, 0), left = pairValue(op, "pad_amount", 2, 0);
  Values y(size_t{OH} * OW * CO);
  for (uint32_t oy = 0; oy < OH; ++oy)
    for (uint32_t ox = 0; ox < OW; ++ox)
      for (uint32_t co = 0; co < CO; ++co) {
        // Each output starts from its channel's bias.
        double acc = bias[co];
        for (uint32_t ky = 0; ky < KH; ++ky)
          for (uint32_t kx = 0; kx < KW; ++kx) {
            const int iy = static_cast<int>(oy * sh + ky) - static_cast<int>(top);
            const int ix = static_cast<int>(ox * sw + kx) - static_cast<int>(left);
            // Taps outside the input add nothing, which acts as zero padding on every side.
            // Example: with stride 2 and top 1, oy 0 and ky 0 give iy -1, which is skipped.
            if (iy < 0 || ix < 0 || iy >= static_cast<int>(H) || ix >= static_cast<int>(W)) continue;
            const size_t pixel = (size_t{static_cast<uint32_t>(iy)} * W + static_cast<uint32_t>(ix)) * C;
            if (depthwise) {
              // Depthwise weights are [KH, KW, 1, CO], and output channel co reads input channel
              // co.
              acc += x[pixel + co] * wv[(size_t{ky} * KW + kx) * CO + co];
            } else {
              // In HWIO layout, weight (ky, kx, ci, co) sits at ((ky*KW+kx)*C+ci)*CO+co.
              for (uint32_t ci = 0; ci < C; ++ci)
                acc += x[pixel + ci] * wv[((size_t{ky} * KW + kx) * C + ci) * CO + co];
            }
          }
        y[(size_t{oy} * OW + ox) * CO + co] = acc;
      }
  return y;
}

bool evaluateOp(const ManifestGraph& g, const ManifestOp& op, std::vector<Values>& values, std::string* error) {
  // Every op reads its first input as activations and writes only its first output.
  const ManifestTensor& in = g.tensors[op.inputs[0]];
  const ManifestTensor& out = g.tensors[op.outputs[0]];
  const Values& x = values[op.inputs[0]];
  Values y;
  if (op.type == "Conv2d" || op.type == "DepthWiseConv2d") {
    y = convolution(in, x, g.tensors[op.inputs[1]], constantValues(g.tensors[op.inputs[1]]),
                    constantValues(g.tensors[op.inputs[2]]), out, op, op.type == "DepthWiseConv2d");
  } else if (op.type == "ReluMinMax") {
    // An absent max_value is the largest float, so with the default min of 0 the op is a plain
    // ReLU.
    const double lo = scalarValue(op, "min_value", 0.0), hi = scalarValue(op, "max_value", 3.4028235e38);
    y = x;
    for (double& v : y) v = std::clamp(v, lo, hi);
  } else if (op.type == "ElementWiseAdd") {
    const Values& b = values[op.inputs[1]];
    y.resize(x.size());
    // No broadcasting: b must have at least x's element count.
    for (size_t i = 0; i < x.size(); ++i) y[i] = x[i] + b[i];
  } else if (op.type == "PoolAvg2d") {
    // Windows inside the input only, as the example models use them.
    const uint32_t W = in.shape[2], C = in.shape[3];
    const uint32_t FH = pairValue(op, "filter_size", 0, 1), FW = pairValue(op, "filter_size", 1, 1);
    const uint32_t sh = pairValue(op, "stride", 0, 1), sw = pairValue(op, "stride", 1, 1);
    const uint32_t OH = out.shape[1], OW = out.shape[2];
    y.assign(size_t{OH} * OW * C, 0.0);
    for (uint32_t oy = 0; oy < OH; ++oy)
      for (uint32_t ox = 0; ox < OW; ++ox)
        for (uint32_t c = 0; c < C; ++c) {
          double sum = 0.0;
          for (uint32_t ky = 0; ky < FH; ++ky)
            for (uint32_t kx = 0; kx < FW; ++kx) sum += x[((size_t{oy * sh + ky}) * W + ox * sw + kx) * C + c];
          // Always divided by the full window size, e.g. 9 for a 3x3 filter.
          y[(size_t{oy} * OW + ox) * C + c] = sum / (FH * FW);
        }
  } else if (op.type == "FullyConnected") {
    const ManifestTensor& w = g.tensors[op.inputs[1]];
    const Values wv = constantValues(w), bias = constantValues(g.tensors[op.inputs[2]]);
    const uint32_t units = w.shape[0], n = w.shape[1];
    // Weights are [units, n], and leading dimensions fold into batch; e.g. 6 values with n 3 make
    // 2 rows.
    const size_t batch = x.size() / n;
    y.resize(batch * units);
    for (size_t b = 0; b < batch; ++b)
      for (uint32_t u = 0; u < units; ++u) {
        double acc = bias[u];
        for (uint32_t k = 0; k < n; ++k) acc += x[b * n + k] * wv[size_t{u} * n + k];
        y[b * units + u] = acc;
      }
  } else if (op.type == "Softmax") {
    const size_t channels = in.shape.back();
    y.resize(x.size());
    for (size_t row = 0; row < x.size(); row += channels) {
      // Subtracting the row's peak keeps every exp at most 1, so large logits cannot overflow, and
      // the ratios are unchanged.
      const double peak = *std::max_element(x.begin() + row, x.begin() + row + channels);
      double sum = 0.0;
      // Stores each exp and adds it to the row sum in one step.
      for (size_t c = 0; c < channels; ++c) sum += y[row + c] = std::exp(x[row + c] - peak);
      for (size_t c = 0; c < channels; ++c) y[row + c] /= sum;
    }
  } else {
    *error = "no reference loop for operation type " + op.type;
    return false;
  }
  // Rounded before it is saved, so the next op reads the same grid values a quantized network
  // would.
  store(out, y);
  values[op.outputs[0]] = std::move(y);
  return true;
}

}  // namespace

bool evaluateReference(const ManifestGraph& graph, const std::vector<uint8_t>& input,
                       std::vector<std::vector<uint8_t>>* outputs, std::string* error) {
  std::vector<Values> values(graph.tensors.size());
  // Only the first graph input is filled; input must hold elementCount bytes for uint8, or four
  // times that for float32.
  const ManifestTensor& in = graph.tensors[graph.inputs[0]];
  Values& x = values[graph.inputs[0]];
  x.resize(in.elementCount());
  for (size_t i = 0; i < x.size(); ++i) {
    if (quantized(in)) {
      x[i] = dequantize(in, input[i]);
    } else {
      float f;
      // Bytes are read in host order, and memcpy avoids an unaligned float read.
      std::memcpy(&f, input.data() + 4 * i, 4);
      x[i] = f;
    }
  }
  // Stops at the first op that fails, before outputs is touched.
  for (const ManifestOp& op : graph.ops) {
    if (!evaluateOp(graph, op, values, error)) return false;
  }
  outputs->clear();
  for (size_t index : graph.outputs) {
    const ManifestTensor& out = graph.tensors[index];
    const Values& y = values[index];
    // Quantized outputs take one byte per element, float outputs four.
    std::vector<uint8_t>& bytes = outputs->emplace_back(quantized(out) ? y.size() : y.size() * 4);
    for (size_t i = 0; i < y.size(); ++i) {
      if (quantized(out)) {
        // For outputs an op wrote, the values already sit on the grid, so this returns the byte
        // that store rounded to.
        bytes[i] = quantize(out, y[i]);
      } else {
        const float f = static_cast<float>(y[i]);
        std::memcpy(bytes.data() + 4 * i, &f, 4);
      }
    }
  }
  return true;
}

}  // namespace ume::test
