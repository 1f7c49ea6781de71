// Projective warp: every output pixel (x, y) of image i samples the input
// at ((a0 x + a1 y + a2) / k, (b0 x + b1 y + b2) / k), k = c0 x + c1 y + 1,
// nearest or bilinear; positions outside the image give 0.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "CPU/CpuCustomOp/DetectionHelpers.hpp"
#include "CPU/CpuCustomOp/ImageSampling.hpp"
#include "TfLiteCompat/KernelUtil.hpp"

#define TF_LITE_SOURCE_FILE "CPU/CpuCustomOp/image_projection_transform"
#include "TfLiteCompat/CheckMacros.hpp"

namespace tflite::ops::custom {

namespace image_projection_transform {

namespace {

// Gathers the node's parameters and tensors: input 0 is the image batch, input 1 the transform
// matrices, output 0 the warped images.
struct OpContext {
  OpContext(TfLiteContext* context, TfLiteNode* node)
      : params(static_cast<const ImageProjectionTransformParams*>(node->builtin_data)),
        input(GetInput(context, node, 0)),
        transformMatrix(GetInput(context, node, 1)),
        output(GetOutput(context, node, 0)) {}
  const ImageProjectionTransformParams* params;
  const TfLiteTensor* input;
  const TfLiteTensor* transformMatrix;
  TfLiteTensor* output;
};

// The output is resized to the input's own shape, so every warped image keeps the input's height,
// width and channel count.
TfLiteStatus Prepare(TfLiteContext* context, TfLiteNode* node) {
  TF_LITE_ENSURE(context, node->builtin_data != nullptr);
  TF_LITE_ENSURE_EQ(context, NumInputs(node), 2);
  TF_LITE_ENSURE_EQ(context, NumOutputs(node), 1);
  OpContext opContext(context, node);
  TF_LITE_ENSURE(context,
                 opContext.input != nullptr && opContext.transformMatrix != nullptr && opContext.output != nullptr);
  TF_LITE_ENSURE_EQ(context, NumDimensions(opContext.input), 4);
  TF_LITE_ENSURE_EQ(context, NumDimensions(opContext.output), 4);
  TF_LITE_ENSURE(context, opContext.params->interpolationMode == PROJECTION_BILINEAR ||
                              opContext.params->interpolationMode == PROJECTION_NEAREST_NEIGHBORS);
  TF_LITE_ENSURE_TYPES_EQ(context, opContext.input->type, kTfLiteFloat32);
  TF_LITE_ENSURE_TYPES_EQ(context, opContext.transformMatrix->type, kTfLiteFloat32);
  TF_LITE_ENSURE_TYPES_EQ(context, opContext.output->type, kTfLiteFloat32);
  // Each image needs eight matrix values, so a batch of 3 requires exactly 24 elements; the
  // product is taken in 64 bits so a large batch cannot overflow it.
  TF_LITE_ENSURE_EQ(context, NumElements(opContext.transformMatrix),
                    static_cast<int64_t>(opContext.input->dims->data[0]) * 8);
  return context->ResizeTensor(context, opContext.output, TfLiteIntArrayCopy(opContext.input->dims));
}

struct ImageView {
  const float* data;
  int height, width, channels;
  // Rows and columns are tested as floats, so that a huge or NaN position
  // never reaches an integer conversion.
  float at(float row, float column, int c) const {
    // The bounds include the last row and column, and the negated test also rejects NaN, because
    // every comparison with NaN is false.
    if (!(row >= 0.0f && row <= static_cast<float>(height - 1) && column >= 0.0f &&
          column <= static_cast<float>(width - 1))) {
      return 0.0f;
    }
    // Both values are non-negative here, so truncation equals floor; a rounded or floored position
    // maps straight to a pixel index.
    const size_t r = static_cast<size_t>(row), q = static_cast<size_t>(column);
    // Pixels are stored row by row with channels interleaved: for width 4 and 3 channels, row 1,
    // column 2, channel 0 is at (1 * 4 + 2) * 3 = 18.
    return data[(r * static_cast<size_t>(width) + q) * channels + c];
  }
};

float SampleBilinear(const ImageView& image, float y, float x, int c) {
  // An infinite or NaN position is outside; its weights would be NaN.
  if (!std::isfinite(y) || !std::isfinite(x)) return 0.0f;
  // The four neighbours are weighted by distance: for y = 1.25, rows 1 and 2 get weights 0.75 and
  // 0.25. A neighbour outside the image contributes 0, so values fade toward 0 along the border.
  const float y0 = std::floor(y), x0 = std::floor(x);
  const float y1 = y0 + 1.0f, x1 = x0 + 1.0f;
  const float fy = y - y0, fx = x - x0;
  return (1 - fy) * image.at(y0, x0, c) * (1 - fx) + fy * image.at(y1, x0, c) * (1 - fx) +
         (1 - fy) * image.at(y0, x1, c) * fx + fy * image.at(y1, x1, c) * fx;
}

// The output pointer moves forward by one pixel's channels each step, so pixels are written in the
// same row-major order as the input layout.
void TransformFloat(const OpContext& op, bool nearest) {
  const int batch = op.input->dims->data[0];
  const int height = op.input->dims->data[1];
  const int width = op.input->dims->data[2];
  const int channels = op.input->dims->data[3];
  const float* matrices = GetTensorData<float>(op.transformMatrix);
  float* out = GetTensorData<float>(op.output);
  const size_t imageCount = static_cast<size_t>(height) * width * channels;
  for (int i = 0; i < batch; ++i) {
    const ImageView image{GetTensorData<float>(op.input) + i * imageCount, height, width, channels};
    const float* m = matrices + static_cast<size_t>(i) * 8;
    for (int y = 0; y < height; ++y) {
      const float fy = static_cast<float>(y);
      for (int x = 0; x < width; ++x, out += channels) {
        const float fx = static_cast<float>(x);
        // A zero denominator has no finite source position, so that pixel is filled with zeros
        // instead of being divided.
        const float k = (m[6] * fx + m[7] * fy) + 1.0f;
        if (k == 0.0f) {
          std::fill(out, out + channels, 0.0f);
          continue;
        }
        // Values 0 to 2 give the source column and values 3 to 5 the source row; the row goes
        // first in the sampling calls below.
        const float sx = ((m[1] * fy + m[0] * fx) + m[2]) / k;
        const float sy = ((m[4] * fy + m[3] * fx) + m[5]) / k;
        for (int c = 0; c < channels; ++c) {
          // Nearest mode rounds halfway cases away from zero, and the range check in at() then
          // turns out-of-image positions into 0.
          out[c] = nearest ? image.at(std::round(sy), std::round(sx), c) : SampleBilinear(image, sy, sx, c);
        }
      }
    }
  }
}

TfLiteStatus Eval(TfLiteContext* context, TfLiteNode* node) {
  const OpContext opContext(context, node);
  if (opContext.input->type != kTfLiteFloat32) {
    TF_LITE_KERNEL_LOG(context, "Unsupported input tensor type for operation imageProjectionTransform");
    return kTfLiteError;
  }
  TransformFloat(opContext, opContext.params->interpolationMode == PROJECTION_NEAREST_NEIGHBORS);
  return kTfLiteOk;
}

}  // namespace

}  // namespace image_projection_transform

// The registration has no init or free step, because the kernel keeps no per-node state between
// Prepare and Eval.
TfLiteRegistration* Register_IMAGE_PROJECTION_TRANSFORM() {
  static TfLiteRegistration registration = {nullptr, nullptr, image_projection_transform::Prepare,
                                            image_projection_transform::Eval};
  return &registration;
}

}  // namespace tflite::ops::custom
