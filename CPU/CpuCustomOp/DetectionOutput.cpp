/*
 * Post-processes box detections. The inputs are class scores [batches, anchors, classes], box
 * encodings [batches, anchors, at least 4] and anchors [anchors * batches, 4]. For each batch the
 * kernel writes D rows of score, box (ymin, xmin, ymax, xmax) and class, plus the number of rows
 * filled. Prepare checks shapes and parameters, sizes the four outputs and, for uint8 scores,
 * stores the fixed-point rescale to the output score's domain. Eval converts each batch's scores,
 * decodes and clips every anchor's box, then selects rows class by class through a CandidatePool
 * (nmsType set) or by each anchor's best class.
 */
#include "CPU/CpuCustomOp/DetectionOutput.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "CPU/CpuCustomOp/DetectionHelpers.hpp"
#include "TfLiteCompat/FixedPointMultiply.hpp"
#include "TfLiteCompat/KernelUtil.hpp"
#include "TfLiteCompat/QuantizationUtil.hpp"

#define TF_LITE_SOURCE_FILE "CPU/CpuCustomOp/detection_output"
#include "TfLiteCompat/CheckMacros.hpp"

namespace tflite::ops::custom {
namespace detection_output {

namespace {

using detection::CandidatePool;

constexpr int kNumInputs = 3;
constexpr int kNumOutputs = 4;
constexpr int kRoiDim = 4;
// Regular mode keeps at most this many candidates per wanted detection.
constexpr int64_t kPoolPerDetection = 5;

// Filled by Prepare only when scores are uint8; for float scores it stays zero from Init. The
// multiplier and shift map a score difference (q - scoreZeroPoint) into the output score's
// quantized domain.
struct OpData {
  int32_t outputScoreMultiplier;
  int32_t outputScoreShift;
  int32_t scoreZeroPoint;
  float scoreScale;
  int32_t anchorsZeroPoint;
  float anchorsScale;
  int32_t deltasZeroPoint;
  float deltasScale;
  int32_t outputScoreZeroPoint;
  float outputScoreScale;
};

// Only element 0 of the scale and zero-point arrays is read later, so per-tensor parameters are
// all that is used.
bool hasAffineParams(const TfLiteTensor* t) {
  if (t->quantization.type != kTfLiteAffineQuantization) return false;
  const auto* q = static_cast<const TfLiteAffineQuantization*>(t->quantization.params);
  return q != nullptr && q->scale != nullptr && q->scale->size > 0 && q->zero_point != nullptr &&
         q->zero_point->size > 0;
}

// Precondition: hasAffineParams(t) has held.
void readAffine(const TfLiteTensor* t, int32_t& zeroPoint, float& scale) {
  const auto* q = static_cast<const TfLiteAffineQuantization*>(t->quantization.params);
  zeroPoint = q->zero_point->data[0];
  scale = q->scale->data[0];
}

// Detections written per batch: D of the output shapes.
int64_t rowsPerBatch(const DetectionOutputParams& p) {
  // Regular mode (nmsType) writes one class per row. Fast mode writes up to maxClassesPerDetection
  // classes per picked anchor. For example, 10 detections with 3 classes each give D = 10 in
  // regular mode and D = 30 in fast mode.
  return p.nmsType ? int64_t{p.maxNumDetections} : int64_t{p.maxNumDetections} * p.maxClassesPerDetection;
}

// Zero-initialised per node and deleted by Free.
void* Init(TfLiteContext* /*context*/, const char* /*buffer*/, size_t /*length*/) { return new OpData{}; }

void Free(TfLiteContext* /*context*/, void* buffer) { delete static_cast<OpData*>(buffer); }

TfLiteStatus Prepare(TfLiteContext* context, TfLiteNode* node) {
  const auto* params = static_cast<const DetectionOutputParams*>(node->builtin_data);
  auto* data = static_cast<OpData*>(node->user_data);
  TF_LITE_ENSURE(context, params != nullptr && data != nullptr);
  TF_LITE_ENSURE(context, NumInputs(node) == kNumInputs);
  TF_LITE_ENSURE(context, NumOutputs(node) == kNumOutputs);
  const TfLiteTensor* score = nullptr;
  const TfLiteTensor* deltas = nullptr;
  const TfLiteTensor* anchors = nullptr;
  TF_LITE_ENSURE_OK(context, GetInputSafe(context, node, 0, &score));
  TF_LITE_ENSURE_OK(context, GetInputSafe(context, node, 1, &deltas));
  TF_LITE_ENSURE_OK(context, GetInputSafe(context, node, 2, &anchors));
  TfLiteTensor* outputScore = nullptr;
  TfLiteTensor* outputBoxes = nullptr;
  TfLiteTensor* outputClasses = nullptr;
  TfLiteTensor* outputCounts = nullptr;
  TF_LITE_ENSURE_OK(context, GetOutputSafe(context, node, 0, &outputScore));
  TF_LITE_ENSURE_OK(context, GetOutputSafe(context, node, 1, &outputBoxes));
  TF_LITE_ENSURE_OK(context, GetOutputSafe(context, node, 2, &outputClasses));
  TF_LITE_ENSURE_OK(context, GetOutputSafe(context, node, 3, &outputCounts));

  TF_LITE_ENSURE(context, score->dims->size == 3);
  TF_LITE_ENSURE(context, deltas->dims->size == 3);
  TF_LITE_ENSURE(context, anchors->dims->size == 2);
  const int numBatches = SizeOfDimension(score, 0);
  const int numAnchors = SizeOfDimension(score, 1);
  const int numClasses = SizeOfDimension(score, 2);
  const int lengthBoxEncoding = SizeOfDimension(deltas, 2);
  TF_LITE_ENSURE(context, SizeOfDimension(deltas, 0) == numBatches);
  TF_LITE_ENSURE(context, SizeOfDimension(deltas, 1) == numAnchors);
  // The anchors' first dimension must equal anchors times batches.
  TF_LITE_ENSURE(context, int64_t{SizeOfDimension(anchors, 0)} == int64_t{numAnchors} * numBatches);
  TF_LITE_ENSURE(context, SizeOfDimension(anchors, 1) == kRoiDim);

  TF_LITE_ENSURE(context, params->scaleYScalar > 0);
  TF_LITE_ENSURE(context, params->scaleXScalar > 0);
  TF_LITE_ENSURE(context, params->scaleHScalar > 0);
  TF_LITE_ENSURE(context, params->scaleWScalar > 0);
  TF_LITE_ENSURE(context, static_cast<float>(params->scoreThresholdScalar) >= 0);
  TF_LITE_ENSURE(context, static_cast<float>(params->ioUThresholdScalar) > 0);
  // Fast mode reads row[1] and treats class 0 as background, so at least two classes are needed.
  TF_LITE_ENSURE(context, numClasses > 1);
  // decode reads the first four values of each encoding; any extra values are stepped over.
  TF_LITE_ENSURE(context, lengthBoxEncoding >= 4);
  // One encoding per anchor is all the accepted shapes hold: per-class
  // encodings would be read past the deltas.
  TF_LITE_ENSURE(context, params->shareLocation);
  // Negative counts are refused, not turned into huge output shapes.
  TF_LITE_ENSURE(context, params->maxNumDetections > 0);
  if (!params->nmsType) TF_LITE_ENSURE(context, params->maxClassesPerDetection > 0);
  const int64_t rows = rowsPerBatch(*params);
  // Keeps D * 4 * batches within int32 so every output shape and element count is representable.
  // max(numBatches, 1) still bounds D * 4 when there are no batches. D therefore fits the int
  // below.
  TF_LITE_ENSURE(context, rows * kRoiDim * std::max(numBatches, 1) <= std::numeric_limits<int32_t>::max());
  const int d = static_cast<int>(rows);

  outputScore->type = score->type;
  // The statuses of all four resizes are checked together at the end.
  TfLiteStatus resized = detection::resizeOutput(context, outputScore, {numBatches, d});
  outputBoxes->type = kTfLiteFloat32;
  const TfLiteStatus boxesResized = detection::resizeOutput(context, outputBoxes, {numBatches, d, kRoiDim});
  const TfLiteStatus classesResized = detection::resizeOutput(context, outputClasses, {numBatches, d});
  // Classes and counts must already be 4-byte integers; both are set to int32 below.
  TF_LITE_ENSURE(context, detection::isInt32Wide(outputClasses));
  TF_LITE_ENSURE(context, detection::isInt32Wide(outputCounts));

  if (score->type == kTfLiteFloat32) {
    TF_LITE_ENSURE_TYPES_EQ(context, deltas->type, kTfLiteFloat32);
    TF_LITE_ENSURE_TYPES_EQ(context, anchors->type, kTfLiteFloat32);
  } else if (score->type == kTfLiteUInt8) {
    TF_LITE_ENSURE_EQ(context, score->quantization.type, kTfLiteAffineQuantization);
    TF_LITE_ENSURE_EQ(context, outputScore->quantization.type, kTfLiteAffineQuantization);
    TF_LITE_ENSURE(context, hasAffineParams(score));
    TF_LITE_ENSURE(context, hasAffineParams(outputScore));
    // The box operands are dequantized with their own parameters.
    TF_LITE_ENSURE_TYPES_EQ(context, deltas->type, kTfLiteUInt8);
    TF_LITE_ENSURE_TYPES_EQ(context, anchors->type, kTfLiteUInt8);
    TF_LITE_ENSURE(context, hasAffineParams(deltas));
    TF_LITE_ENSURE(context, hasAffineParams(anchors));
    // Ratio of input to output score scale, turned into a fixed-point multiplier and shift so Eval
    // can rescale uint8 scores without float division.
    const float quotient = score->params.scale / outputScore->params.scale;
    // A zero or infinite rescale has no fixed-point form.
    TF_LITE_ENSURE(context, std::isfinite(quotient) && quotient > 0);
    int shift = 0;
    QuantizeMultiplier(quotient, &data->outputScoreMultiplier, &shift);
    data->outputScoreShift = shift;
    readAffine(score, data->scoreZeroPoint, data->scoreScale);
    readAffine(outputScore, data->outputScoreZeroPoint, data->outputScoreScale);
    readAffine(deltas, data->deltasZeroPoint, data->deltasScale);
    readAffine(anchors, data->anchorsZeroPoint, data->anchorsScale);
  }
  outputClasses->type = kTfLiteInt32;
  const TfLiteStatus countsResized = detection::resizeOutput(context, outputCounts, {numBatches});
  outputCounts->type = kTfLiteInt32;
  if (resized != kTfLiteOk || boxesResized != kTfLiteOk || classesResized != kTfLiteOk || countsResized != kTfLiteOk) {
    return kTfLiteError;
  }
  return kTfLiteOk;
}

// The operands of one run, scores already in the output's domain.
struct Run {
  // Held by reference: the node's builtin data outlives the run.
  const DetectionOutputParams& p;
  int numBatches, numAnchors, numClasses, lengthBoxEncoding;
  int rows;                   // D
  float threshold;            // in the score domain
  bool clipAlways;            // uint8: every coordinate clamped to [0, 1]
  std::vector<float> scores;  // one batch, [numAnchors][numClasses]
  std::vector<float> boxes;   // one batch, decoded, [numAnchors][4]
  // Area of each decoded box; regular mode skips anchors whose area is zero.
  std::vector<float> areas;
  // Outputs.
  float* outScoreFloat;
  // Exactly one of outScoreFloat and outScoreU8 is non-null, chosen by the score type.
  uint8_t* outScoreU8;
  float* outBoxes;
  int32_t* outClasses;
  int32_t* outCounts;
};

float clamp01(float v) { return std::min(std::max(v, 0.0f), 1.0f); }

// Decodes anchor a with encoding (ty, tx, th, tw) and anchor (ya, xa, ha, wa).
void decode(const Run& r, const float* e, const float* anchor, float* box) {
  // Example: anchor (0.5, 0.5, 0.2, 0.2), encoding (1, 0, 0, 0) and scaleY 10 give yc = 0.2 / 10 +
  // 0.5 = 0.52 and halfH = halfW = 0.1. The box is then (0.42, 0.4, 0.62, 0.6).
  const float yc = (e[0] * anchor[2]) / r.p.scaleYScalar + anchor[0];
  const float xc = (e[1] * anchor[3]) / r.p.scaleXScalar + anchor[1];
  const float halfH = std::exp(e[2] / r.p.scaleHScalar) * anchor[2] * 0.5f;
  const float halfW = std::exp(e[3] / r.p.scaleWScalar) * anchor[3] * 0.5f;
  box[0] = yc - halfH;
  box[1] = xc - halfW;
  box[2] = halfH + yc;
  box[3] = halfW + xc;
  // For uint8 every box is clamped. For float a box is clamped only if all four coordinates lie in
  // [-1, 2]; a box with any coordinate outside keeps its raw values.
  bool clip = r.clipAlways;
  if (!clip) {
    clip = true;
    for (int i = 0; i < 4; ++i) clip = clip && box[i] >= -1.0f && box[i] <= 2.0f;
  }
  if (clip) {
    for (int i = 0; i < 4; ++i) box[i] = clamp01(box[i]);
  }
}

void writeRow(Run& r, int batch, int row, float score, int32_t cls, int32_t anchor) {
  // Row `row` of batch `batch` in the [batches][D] layout; the box is copied from the batch's
  // decoded buffer.
  const size_t at = static_cast<size_t>(batch) * r.rows + row;
  if (r.outScoreFloat != nullptr) {
    r.outScoreFloat[at] = score;
  } else {
    // Quantized scores arrive as whole numbers already clamped to [0, 255], so the cast is exact.
    r.outScoreU8[at] = static_cast<uint8_t>(score);
  }
  std::memcpy(r.outBoxes + at * kRoiDim, &r.boxes[static_cast<size_t>(anchor) * kRoiDim], kRoiDim * sizeof(float));
  // Without outputBackground, class ids shift down by one, so class 1 is written as 0.
  r.outClasses[at] = r.p.outputBackground ? cls : cls - 1;
}

void regularBatch(Run& r, int batch, CandidatePool& pool) {
  const DetectionOutputParams& p = r.p;
  const int numClasses = r.numClasses;
  // Pool capacity is five candidates per wanted detection.
  pool.reset(static_cast<size_t>(kPoolPerDetection * p.maxNumDetections), static_cast<size_t>(r.numAnchors),
             static_cast<size_t>(numClasses));
  // Offers every pair that qualifies: nonzero area, not the background class unless useBgInNms,
  // and score at or above the threshold. Processed pairs stay marked, so a rescan brings back only
  // evicted ones. It returns false once nothing new enters the heap, which ends the batch.
  auto scanAndDrain = [&]() {
    for (int a = 0; a < r.numAnchors; ++a) {
      if (r.areas[static_cast<size_t>(a)] == 0.0f) continue;
      const float* row = &r.scores[static_cast<size_t>(a) * numClasses];
      for (int k = 0; k < numClasses; ++k) {
        if (static_cast<uint32_t>(k) == p.backgroundClassIdx && !p.useBgInNms) continue;
        if (row[k] < r.threshold) continue;
        pool.offer(row[k], k, a);
      }
    }
    return pool.drain();
  };
  // Suppression compares a candidate only with earlier picks of its own class.
  std::vector<std::vector<int32_t>> selectedByClass(static_cast<size_t>(numClasses));
  std::vector<int32_t> kept(static_cast<size_t>(numClasses), 0);
  // Each batch starts from the configured threshold.
  float threshold = p.ioUThresholdScalar;
  int selected = 0;
  bool more = scanAndDrain();
  while (more && selected < p.maxNumDetections) {
    if (!pool.hasNext()) {
      more = scanAndDrain();
      continue;
    }
    const detection::Candidate c = pool.next();
    // A class at its detectionsPerClass count drops the candidate; the pair stays marked and is
    // not offered again.
    if (kept[static_cast<size_t>(c.cls)] == p.detectionsPerClass) continue;
    const float* box = &r.boxes[static_cast<size_t>(c.box) * kRoiDim];
    const float area = r.areas[static_cast<size_t>(c.box)];
    bool suppressed = false;
    for (int32_t other : selectedByClass[static_cast<size_t>(c.cls)]) {
      const float overlap = detection::iou(&r.boxes[static_cast<size_t>(other) * kRoiDim],
                                           r.areas[static_cast<size_t>(other)], box, area);
      // Suppression here needs overlap strictly above the threshold, while greedySuppress in fast
      // mode suppresses at overlap equal to it.
      if (overlap > threshold) {
        suppressed = true;
        break;
      }
      if (p.nmsEta < 1.0f && threshold > 0.5f) threshold *= p.nmsEta;
    }
    if (suppressed) continue;
    selectedByClass[static_cast<size_t>(c.cls)].push_back(c.box);
    ++kept[static_cast<size_t>(c.cls)];
    writeRow(r, batch, selected, c.score, c.cls, c.box);
    ++selected;
  }
  // Rows past `selected` keep the zeros Eval wrote.
  r.outCounts[batch] = selected;
}

void fastBatch(Run& r, int batch) {
  const DetectionOutputParams& p = r.p;
  const int numClasses = r.numClasses;
  // Classes written per anchor, capped at numClasses - 1 (the non-background classes). For
  // example, 5 classes with maxClassesPerDetection 3 give 3, while 7 gives 4.
  const int k = (p.maxClassesPerDetection >= 0 && p.maxClassesPerDetection < numClasses - 1) ? p.maxClassesPerDetection
                                                                                             : numClasses - 1;
  std::vector<float> maxScore(static_cast<size_t>(r.numAnchors));
  std::vector<int32_t> candidates;
  for (int a = 0; a < r.numAnchors; ++a) {
    const float* row = &r.scores[static_cast<size_t>(a) * numClasses];
    // Class 0 is left out of the maximum and of the classes written, whatever backgroundClassIdx
    // is.
    float best = row[1];
    for (int c = 2; c < numClasses; ++c) best = row[c] > best ? row[c] : best;
    maxScore[static_cast<size_t>(a)] = best;
    // Fast mode keeps an anchor only when its best score is strictly above the threshold; regular
    // mode keeps scores equal to it.
    if (best > r.threshold) candidates.push_back(a);
  }
  // At most maxNumDetections anchors survive, ordered by best score. Together with k <=
  // maxClassesPerDetection this keeps the rows within D.
  detection::greedySuppress(
      candidates, p.maxNumDetections, p.ioUThresholdScalar, p.nmsEta,
      [&](int32_t a) { return maxScore[static_cast<size_t>(a)]; },
      [&](int32_t a, int32_t b) {
        return detection::iou(&r.boxes[static_cast<size_t>(a) * kRoiDim], r.areas[static_cast<size_t>(a)],
                              &r.boxes[static_cast<size_t>(b) * kRoiDim], r.areas[static_cast<size_t>(b)]);
      });
  std::vector<int32_t> classes(static_cast<size_t>(numClasses - 1));
  int row = 0;
  for (int32_t anchor : candidates) {
    const float* scores = &r.scores[static_cast<size_t>(anchor) * numClasses];
    // Refilled for every anchor because the sort reorders it.
    for (int c = 1; c < numClasses; ++c) classes[static_cast<size_t>(c - 1)] = c;
    detection::sortByScoreDescending(classes, [&](int32_t c) { return scores[c]; });
    for (int i = 0; i < k; ++i) {
      const int32_t cls = classes[static_cast<size_t>(i)];
      writeRow(r, batch, row++, scores[cls], cls, anchor);
    }
  }
  // The count is rows written (picked anchors times k), not anchors.
  r.outCounts[batch] = row;
}

TfLiteStatus Eval(TfLiteContext* context, TfLiteNode* node) {
  const auto* params = static_cast<const DetectionOutputParams*>(node->builtin_data);
  const auto* data = static_cast<const OpData*>(node->user_data);
  const TfLiteTensor* score = GetInput(context, node, 0);
  const TfLiteTensor* deltas = GetInput(context, node, 1);
  const TfLiteTensor* anchors = GetInput(context, node, 2);
  TfLiteTensor* outputs[kNumOutputs] = {GetOutput(context, node, 0), GetOutput(context, node, 1),
                                        GetOutput(context, node, 2), GetOutput(context, node, 3)};
  // Eval checks again instead of relying on Prepare having seen the same tensors.
  if (score == nullptr || deltas == nullptr || anchors == nullptr) return kTfLiteError;
  for (TfLiteTensor* output : outputs) {
    if (output == nullptr) return kTfLiteError;
  }
  const bool quantized = score->type == kTfLiteUInt8;
  if (score->type != kTfLiteFloat32 && !quantized) return kTfLiteError;
  for (TfLiteTensor* output : outputs) {
    // Rows past each batch's count stay zero.
    if (output->data.raw != nullptr) std::memset(output->data.raw, 0, output->bytes);
  }

  Run r{*params,
        SizeOfDimension(score, 0),
        SizeOfDimension(score, 1),
        SizeOfDimension(score, 2),
        SizeOfDimension(deltas, 2),
        static_cast<int>(rowsPerBatch(*params)),
        params->scoreThresholdScalar,
        quantized,
        {},
        {},
        {},
        quantized ? nullptr : GetTensorData<float>(outputs[0]),
        quantized ? GetTensorData<uint8_t>(outputs[0]) : nullptr,
        GetTensorData<float>(outputs[1]),
        reinterpret_cast<int32_t*>(outputs[2]->data.raw),
        reinterpret_cast<int32_t*>(outputs[3]->data.raw)};
  if (quantized) {
    // Threshold moved into the quantized output domain. For example, 0.3 with output scale 0.01
    // and zero point 0 gives 30, clamped to [0, 255].
    const float q = std::round(params->scoreThresholdScalar / data->outputScoreScale);
    const float qT = static_cast<float>(data->outputScoreZeroPoint) + q;
    r.threshold = std::min(std::max(qT, 0.0f), 255.0f);
  }
  const size_t perBatch = static_cast<size_t>(r.numAnchors) * static_cast<size_t>(r.numClasses);
  r.scores.resize(perBatch);
  r.boxes.resize(static_cast<size_t>(r.numAnchors) * kRoiDim);
  r.areas.resize(static_cast<size_t>(r.numAnchors));
  CandidatePool pool;
  float encoding[kRoiDim];
  float anchor[kRoiDim];
  for (int b = 0; b < r.numBatches; ++b) {
    // Scores of this batch, in the output's domain.
    if (quantized) {
      const uint8_t* q = GetTensorData<uint8_t>(score) + static_cast<size_t>(b) * perBatch;
      for (size_t i = 0; i < perBatch; ++i) {
        // Rescales q - scoreZeroPoint by the input/output scale ratio and adds the output zero
        // point. For example, with scales 0.01 and 0.02 and both zero points 0, q = 100 becomes
        // 50.
        const int32_t scaled = MultiplyByQuantizedMultiplier(static_cast<int32_t>(q[i]) - data->scoreZeroPoint,
                                                             data->outputScoreMultiplier, data->outputScoreShift);
        r.scores[i] = static_cast<float>(std::min(std::max(data->outputScoreZeroPoint + scaled, 0), 255));
      }
    } else {
      std::memcpy(r.scores.data(), GetTensorData<float>(score) + static_cast<size_t>(b) * perBatch,
                  perBatch * sizeof(float));
    }
    for (int a = 0; a < r.numAnchors; ++a) {
      // The deltas index includes the batch and steps by the full encoding length.
      const size_t e = (static_cast<size_t>(b) * r.numAnchors + a) * static_cast<size_t>(r.lengthBoxEncoding);
      const size_t n = static_cast<size_t>(a) * kRoiDim;
      for (int i = 0; i < kRoiDim; ++i) {
        if (quantized) {
          encoding[i] =
              static_cast<float>(GetTensorData<uint8_t>(deltas)[e + i] - data->deltasZeroPoint) * data->deltasScale;
          anchor[i] =
              static_cast<float>(GetTensorData<uint8_t>(anchors)[n + i] - data->anchorsZeroPoint) * data->anchorsScale;
        } else {
          encoding[i] = GetTensorData<float>(deltas)[e + i];
          anchor[i] = GetTensorData<float>(anchors)[n + i];
        }
      }
      float* box = &r.boxes[n];
      decode(r, encoding, anchor, box);
      // The area is taken after clipping, so a box clamped flat has area 0.
      r.areas[static_cast<size_t>(a)] = detection::boxArea(box);
    }
    if (params->nmsType) {
      // The pool is reused across batches; regularBatch resets it each time.
      regularBatch(r, b, pool);
    } else {
      fastBatch(r, b);
    }
  }
  return kTfLiteOk;
}

}  // namespace

}  // namespace detection_output

TfLiteRegistration* Register_DETECTION_OUTPUT() {
  // Init and Free own the OpData that Prepare fills and Eval reads.
  static TfLiteRegistration registration = {detection_output::Init, detection_output::Free, detection_output::Prepare,
                                            detection_output::Eval};
  return &registration;
}

}  // namespace tflite::ops::custom
