// RoI align: each region of an NHWC map is split into fractional bins and
// each bin averages bilinear samples (fixed counts or one per map pixel of
// bin extent), with an optional half-pixel offset. uint8 maps run the
// float path between a dequantization and a requantization.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "CPU/CpuCustomOp/DequantizeUint8.hpp"
#include "CPU/CpuCustomOp/DetectionHelpers.hpp"
#include "CPU/CpuCustomOp/RegionOfInterest.hpp"
#include "CPU/CpuCustomOp/RoiRegion.hpp"
#include "TfLiteCompat/KernelUtil.hpp"

#define TF_LITE_SOURCE_FILE "CPU/CpuCustomOp/roi_align"
#include "TfLiteCompat/CheckMacros.hpp"

namespace tflite::ops::custom {

namespace roi_align {

namespace {

// Quantization of a uint8 node and its float buffers, sized at prepare so
// that an invoke allocates nothing.
struct OpData {
  float inputScale = 0.0f;
  float roiScale = 0.0f;
  float outputScale = 0.0f;
  int32_t inputZeroPoint = 0;
  int32_t roiZeroPoint = 0;
  int32_t outputZeroPoint = 0;
  std::vector<float> input;
  std::vector<float> roi;
  std::vector<float> output;
};

void* Init(TfLiteContext*, const char*, size_t) { return new OpData(); }
void Free(TfLiteContext*, void* buffer) { delete static_cast<OpData*>(buffer); }

TfLiteStatus readQuantization(TfLiteContext* context, const TfLiteTensor* input, const TfLiteTensor* roi,
                              const TfLiteTensor* output, OpData* data) {
  TF_LITE_ENSURE_EQ(context, input->quantization.type, kTfLiteAffineQuantization);
  TF_LITE_ENSURE_EQ(context, roi->quantization.type, kTfLiteAffineQuantization);
  TF_LITE_ENSURE_EQ(context, output->quantization.type, kTfLiteAffineQuantization);
  const auto* inputParams = static_cast<const TfLiteAffineQuantization*>(input->quantization.params);
  const auto* roiParams = static_cast<const TfLiteAffineQuantization*>(roi->quantization.params);
  const auto* outputParams = static_cast<const TfLiteAffineQuantization*>(output->quantization.params);
  TF_LITE_ENSURE(context, inputParams != nullptr);
  TF_LITE_ENSURE(context, inputParams->scale != nullptr);
  TF_LITE_ENSURE(context, inputParams->scale->size > 0);
  TF_LITE_ENSURE(context, inputParams->zero_point->size > 0);
  TF_LITE_ENSURE(context, roiParams != nullptr);
  TF_LITE_ENSURE(context, roiParams->scale != nullptr);
  TF_LITE_ENSURE(context, roiParams->scale->size > 0);
  TF_LITE_ENSURE(context, roiParams->zero_point->size > 0);
  TF_LITE_ENSURE(context, outputParams != nullptr);
  TF_LITE_ENSURE(context, outputParams->scale != nullptr);
  TF_LITE_ENSURE(context, outputParams->scale->size > 0);
  TF_LITE_ENSURE(context, outputParams->zero_point->size > 0);
  data->inputScale = inputParams->scale->data[0];
  data->inputZeroPoint = inputParams->zero_point->data[0];
  data->roiScale = roiParams->scale->data[0];
  data->roiZeroPoint = roiParams->zero_point->data[0];
  data->outputScale = outputParams->scale->data[0];
  data->outputZeroPoint = outputParams->zero_point->data[0];
  return kTfLiteOk;
}

TfLiteStatus Prepare(TfLiteContext* context, TfLiteNode* node) {
  roi::RegionTensors t;
  TF_LITE_ENSURE_STATUS(roi::fetchRegionTensors(context, TF_LITE_SOURCE_FILE, node, &t));
  const auto& [input, roi, batchSplit, output] = t;
  TF_LITE_ENSURE(context, input->type == kTfLiteFloat32 || input->type == kTfLiteUInt8);
  // Regions come in the map's kind: uint8 with a uint8 map, float otherwise.
  TF_LITE_ENSURE(context, roi->type == (input->type == kTfLiteUInt8 ? kTfLiteUInt8 : kTfLiteFloat32));
  TF_LITE_ENSURE(context, batchSplit->type == kTfLiteInt32);
  TF_LITE_ENSURE(context, output->type == input->type);
  TF_LITE_ENSURE_STATUS(roi::checkRegionRanks(context, TF_LITE_SOURCE_FILE, t));
  const int numBatches = SizeOfDimension(input, 0);
  const int inHeight = SizeOfDimension(input, 1);
  const int inWidth = SizeOfDimension(input, 2);
  const int inDepth = SizeOfDimension(input, 3);
  TF_LITE_ENSURE(context, numBatches > 0);
  TF_LITE_ENSURE(context, inHeight > 0);
  TF_LITE_ENSURE(context, inWidth > 0);
  TF_LITE_ENSURE(context, inDepth > 0);
  const auto& params = *static_cast<const RoiAlignParams*>(node->builtin_data);
  TF_LITE_ENSURE_STATUS(roi::checkTileAndRatios(context, TF_LITE_SOURCE_FILE, t, params));
  TF_LITE_ENSURE_STATUS(roi::checkRegionTable(context, TF_LITE_SOURCE_FILE, t));
  const int numRois = SizeOfDimension(roi, 0);
  const int outputHeight = SizeOfDimension(output, 1);
  const int outputWidth = SizeOfDimension(output, 2);
  auto* data = static_cast<OpData*>(node->user_data);
  if (input->type == kTfLiteUInt8) {
    TF_LITE_ENSURE_STATUS(readQuantization(context, input, roi, output, data));
    data->input.resize(static_cast<size_t>(NumElements(input)));
    data->roi.resize(static_cast<size_t>(NumElements(roi)));
    data->output.resize(static_cast<size_t>(numRois) * outputHeight * outputWidth * inDepth);
  }
  return detection::resizeOutput(context, output, {numRois, outputHeight, outputWidth, inDepth});
}

struct MapShape {
  int numBatches, inHeight, inWidth, inDepth;
};

// One axis of a bilinear sample: the two taps and their weights; a sample
// past the last pixel weighs nothing.
struct Taps {
  int lo, hi;
  float wLo, wHi;
};

Taps tapsAt(float p, int extent) {
  // Tested as float first: a huge or NaN position never reaches an int.
  if (!(p < static_cast<float>(extent))) return {extent - 1, extent - 1, 0.0f, 0.0f};
  const int lo = p > 0.0f ? static_cast<int>(std::floor(p)) : 0;
  const float d = p - static_cast<float>(lo);
  return {lo, std::min(lo + 1, extent - 1), 1.0f - d, d};
}

// One sample per map pixel of bin extent, converted without overflow; a
// bin of no finite extent (a region scaled past the float range) samples
// once, outside the map. A bin never takes more samples along an axis than
// the map has pixels along it: a bin wider than the whole map (a region
// many times the map's size) would otherwise cost work without bound, set
// by the region's values alone.
int adaptiveSamples(float step, int extent) {
  if (!std::isfinite(step)) return 1;
  const float samples = std::ceil(step);
  const int most = std::max(extent, 1);
  return samples < static_cast<float>(most) ? static_cast<int>(samples) : most;
}

bool runRoiAlign(TfLiteContext* context, const MapShape& map, const float* inData, int numRois, const float* roiData,
                 const int32_t* batches, int outputHeight, int outputWidth, float* out, const RoiAlignParams& p) {
  const float widthScale = 1.0f / p.widthRatio;
  const float heightScale = 1.0f / p.heightRatio;
  const float offset = p.aligned ? 0.5f : 0.0f;
  const size_t tile = static_cast<size_t>(outputHeight) * outputWidth * map.inDepth;
  for (int r = 0; r < numRois; ++r) {
    const float* roiInfo = roiData + static_cast<size_t>(r) * 4;
    const int32_t b = batches[r];
    if (!roi::regionPasses(context, TF_LITE_SOURCE_FILE, b, map.numBatches, roiInfo, nullptr)) return false;
    const float xStart = roiInfo[0] * widthScale - offset;
    const float yStart = roiInfo[1] * heightScale - offset;
    float roiWidth = (roiInfo[2] * widthScale - offset) - xStart;
    float roiHeight = (roiInfo[3] * heightScale - offset) - yStart;
    float* o = out + static_cast<size_t>(r) * tile;
    if (p.allowInvalidRoi && (roiWidth == 0.0f || roiHeight == 0.0f)) {
      std::fill(o, o + tile, 0.0f);
      continue;
    }
    if (!p.aligned) {
      roiWidth = std::max(roiWidth, 1.0f);
      roiHeight = std::max(roiHeight, 1.0f);
    }
    const float wStep = roiWidth / static_cast<float>(outputWidth);
    const float hStep = roiHeight / static_cast<float>(outputHeight);
    const int samplesX = p.numSamplesX > 0 ? p.numSamplesX : adaptiveSamples(wStep, map.inWidth);
    const int samplesY = p.numSamplesY > 0 ? p.numSamplesY : adaptiveSamples(hStep, map.inHeight);
    // A zero-size aligned region takes no samples: its bins average to 0,
    // not 0 / 0.
    const float count = static_cast<float>(std::max<int64_t>(int64_t{samplesY} * samplesX, 1));
    const float subH = hStep / static_cast<float>(std::max(samplesY, 1));
    const float subW = wStep / static_cast<float>(std::max(samplesX, 1));
    const float* image = inData + static_cast<size_t>(b) * map.inHeight * map.inWidth * map.inDepth;
    for (int i = 0; i < outputHeight; ++i) {
      for (int j = 0; j < outputWidth; ++j) {
        float* bin = o + (static_cast<size_t>(i) * outputWidth + j) * map.inDepth;
        std::fill(bin, bin + map.inDepth, 0.0f);
        for (int iy = 0; iy < samplesY; ++iy) {
          float y = (subH * 0.5f + (yStart + static_cast<float>(i) * hStep)) + static_cast<float>(iy) * subH;
          if (p.aligned && y < 0.0f) y = 0.0f;
          const Taps ty = tapsAt(y, map.inHeight);
          for (int ix = 0; ix < samplesX; ++ix) {
            float x = (subW * 0.5f + (xStart + static_cast<float>(j) * wStep)) + static_cast<float>(ix) * subW;
            if (p.aligned && x < 0.0f) x = 0.0f;
            const Taps tx = tapsAt(x, map.inWidth);
            const float w00 = ty.wLo * tx.wLo, w01 = ty.wLo * tx.wHi, w10 = tx.wLo * ty.wHi, w11 = ty.wHi * tx.wHi;
            const float* v00 = image + (static_cast<size_t>(ty.lo) * map.inWidth + tx.lo) * map.inDepth;
            const float* v01 = image + (static_cast<size_t>(ty.lo) * map.inWidth + tx.hi) * map.inDepth;
            const float* v10 = image + (static_cast<size_t>(ty.hi) * map.inWidth + tx.lo) * map.inDepth;
            const float* v11 = image + (static_cast<size_t>(ty.hi) * map.inWidth + tx.hi) * map.inDepth;
            for (int c = 0; c < map.inDepth; ++c) {
              bin[c] += ((v00[c] * w00 + v01[c] * w01) + v10[c] * w10) + v11[c] * w11;
            }
          }
        }
        for (int c = 0; c < map.inDepth; ++c) bin[c] /= count;
      }
    }
  }
  return true;
}

// zeroPoint + round(x) (halves away from zero) clamped to [0, 255]. x is
// clamped first, so that a value far out of range or NaN never reaches an
// int, and rounded by truncation, cheaper than a library round.
uint8_t requantize(float x, int32_t zeroPoint) {
  if (!(x > -512.0f)) x = -512.0f;  // also NaN
  if (x > 512.0f) x = 512.0f;
  int32_t q = static_cast<int32_t>(x);
  const float fraction = x - static_cast<float>(q);
  if (fraction >= 0.5f) ++q;
  if (fraction <= -0.5f) --q;
  return static_cast<uint8_t>(std::clamp(zeroPoint + q, 0, 255));
}

TfLiteStatus Eval(TfLiteContext* context, TfLiteNode* node) {
  const TfLiteTensor* input = GetInput(context, node, 0);
  const TfLiteTensor* roi = GetInput(context, node, 1);
  const TfLiteTensor* batchSplit = GetInput(context, node, 2);
  TfLiteTensor* output = GetOutput(context, node, 0);
  const auto& params = *static_cast<const RoiAlignParams*>(node->builtin_data);
  const MapShape map{SizeOfDimension(input, 0), SizeOfDimension(input, 1), SizeOfDimension(input, 2),
                     SizeOfDimension(input, 3)};
  const int numRois = SizeOfDimension(roi, 0);
  const int outputHeight = SizeOfDimension(output, 1);
  const int outputWidth = SizeOfDimension(output, 2);
  const int32_t* batches = GetTensorData<int32_t>(batchSplit);
  if (input->type == kTfLiteFloat32) {
    return runRoiAlign(context, map, GetTensorData<float>(input), numRois, GetTensorData<float>(roi), batches,
                       outputHeight, outputWidth, GetTensorData<float>(output), params)
               ? kTfLiteOk
               : kTfLiteError;
  }
  if (input->type != kTfLiteUInt8) return kTfLiteError;
  auto* data = static_cast<OpData*>(node->user_data);
  dequantizeUint8ToFloat(GetTensorData<uint8_t>(input), static_cast<int64_t>(data->input.size()), data->input.data(),
                         data->inputZeroPoint, data->inputScale);
  dequantizeUint8ToFloat(GetTensorData<uint8_t>(roi), static_cast<int64_t>(data->roi.size()), data->roi.data(),
                         data->roiZeroPoint, data->roiScale);
  if (!runRoiAlign(context, map, data->input.data(), numRois, data->roi.data(), batches, outputHeight, outputWidth,
                   data->output.data(), params)) {
    return kTfLiteError;
  }
  uint8_t* out = GetTensorData<uint8_t>(output);
  for (size_t k = 0; k < data->output.size(); ++k) {
    out[k] = requantize(data->output[k] / data->outputScale, data->outputZeroPoint);
  }
  return kTfLiteOk;
}

}  // namespace

}  // namespace roi_align

TfLiteRegistration* Register_ROI_ALIGN() {
  static TfLiteRegistration registration = {roi_align::Init, roi_align::Free, roi_align::Prepare, roi_align::Eval};
  return &registration;
}

}  // namespace tflite::ops::custom
